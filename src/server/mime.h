#pragma once
// Content types for the files the server sends: a table by file extension for
// what sites serve, and a guess from the first bytes for everything else.

#include <string>
#include <string_view>

namespace server {

// The type for a file extension with its dot (".css"), matched without regard
// to letter case; empty when the table does not know it.
std::string_view TypeByExtension(std::string_view ext);

// A type guessed from the first bytes of a body (512 are enough): HTML, XML,
// PDF, PNG, JPEG, GIF, WebP, web fonts and WebAssembly by their signatures,
// otherwise plain text when no byte looks binary, else
// "application/octet-stream".
std::string_view DetectContentType(std::string_view data);

}  // namespace server
