# Text files carried inside the program as string views: the live-reload
# script and the DOM-morphing library it loads. Run as a script with
# EMBED_OUT (the source to write) and EMBED_FILES (name=path pairs joined by
# "|"); each
# name becomes a `const std::string_view` of namespace server, declared in
# server/embedded_scripts.h.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  message(FATAL_ERROR "embed_text.cmake runs with cmake -P")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)
set(out "// Generated at build time by cmake/embed_text.cmake. Do not edit.\n\n")
string(APPEND out "#include \"server/embedded_scripts.h\"\n\nnamespace server {\nnamespace {\n\n")
set(views "")
string(REPLACE "|" ";" pairs "${EMBED_FILES}")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  embed_bytes(bytes "${path}")
  string(APPEND out "const unsigned char ${name}Bytes[] = {\n    ${bytes}0};\n")
  string(APPEND views "const std::string_view ${name}(reinterpret_cast<const char*>(${name}Bytes), ${bytes_SIZE});\n")
endforeach()
string(APPEND out "\n}  // namespace\n\n${views}\n}  // namespace server\n")
write_if_changed("${EMBED_OUT}" "${out}")
