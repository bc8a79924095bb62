# Turns one file into a C++ header holding its bytes.
# Usage: cmake -DIN=file -DOUT=header -DNAME=symbol [-DSUBST_FROM=text -DSUBST_FILE=file] -P embed.cmake
file(READ "${IN}" hex HEX)
if(DEFINED SUBST_FROM)
  file(READ "${IN}" text)
  file(READ "${SUBST_FILE}" to)
  string(REPLACE "${SUBST_FROM}" "${to}" text "${text}")
  file(WRITE "${OUT}.tmp" "${text}")
  file(READ "${OUT}.tmp" hex HEX)
  file(REMOVE "${OUT}.tmp")
endif()
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.new"
"// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace tamber::embedded {\ninline constexpr char ${NAME}_data[] = {${bytes} '\\0'};\ninline constexpr std::string_view ${NAME}{${NAME}_data, ${size}};\n}  // namespace tamber::embedded\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
