# Install step: the desktop entry, with Exec naming the executable where it is installed.
# Set by the caller: TEMPLATE, STAGE, TAMBER_PRODUCT_NAME, TAMBER_APP_ID, BINDIR, DATADIR,
# EXE_NAME; CMAKE_INSTALL_PREFIX is the prefix of this install.
# A relative prefix counts from the working folder, as for the files installed beside.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
           NORMALIZE OUTPUT_VARIABLE prefix)
cmake_path(ABSOLUTE_PATH BINDIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE bin)
cmake_path(ABSOLUTE_PATH DATADIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE data)
set(EXEC "${bin}/${EXE_NAME}")

# Exec's quoting: an argument with a reserved character is quoted whole, and inside the quotes
# '"', '`', '$' and '\' take a backslash; then a string value's own escape doubles every
# backslash, and a literal '%' is written "%%". A line break cannot be written at all.
if(EXEC MATCHES "[\n\r]")
  message(FATAL_ERROR "the desktop entry cannot name an executable at ${EXEC}")
endif()
string(FIND "${EXEC}" "\\" backslash)
if(NOT backslash EQUAL -1 OR EXEC MATCHES [=[[	 "'><~|&;$*?#()`]]=])
  string(REPLACE "\\" "\\\\" EXEC "${EXEC}")
  string(REPLACE "\"" "\\\"" EXEC "${EXEC}")
  string(REPLACE "`" "\\`" EXEC "${EXEC}")
  string(REPLACE "$" "\\$" EXEC "${EXEC}")
  set(EXEC "\"${EXEC}\"")
endif()
string(REPLACE "\\" "\\\\" EXEC "${EXEC}")
string(REPLACE "%" "%%" EXEC "${EXEC}")

configure_file("${TEMPLATE}" "${STAGE}/${TAMBER_APP_ID}.desktop" @ONLY)
file(INSTALL DESTINATION "${data}/applications" TYPE FILE FILES "${STAGE}/${TAMBER_APP_ID}.desktop")
