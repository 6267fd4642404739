# What the two embedding scripts (embed.cmake, embed_text.cmake) share,
# included by them in script mode.

# embed_bytes(<var> <path>): sets <var> to the bytes of the file at path as
# the items of a C array ("0x3c,0x21,", sixteen bytes a line) and <var>_SIZE
# to its size in bytes.
function(embed_bytes var path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  # Two hex digits a byte; sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
  set(${var}_SIZE ${size} PARENT_SCOPE)
endfunction()

# write_if_changed(<path> <text>): writes text to path only when it differs
# from what path holds, so that an unchanged source compiles nothing again.
function(write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
