# Installs the executable with its desktop entry and its icon in the hicolor theme, both named
# by the identifier: the desktop matches a window to its entry by the window's app_id or class
# (the identifier too) and takes the icon from there.
include(GNUInstallDirs)

# The theme's PNG files, one for each size the executable's icon has.
add_executable(tamber-iconexport ${PROJECT_SOURCE_DIR}/tools/iconexport/main.cpp)
target_link_libraries(tamber-iconexport PRIVATE tamber_app)
set(tamber_hicolor ${CMAKE_BINARY_DIR}/desktop/hicolor)
set(tamber_icons_stamp ${CMAKE_BINARY_DIR}/desktop/icons.stamp)
add_custom_command(OUTPUT ${tamber_icons_stamp}
  COMMAND tamber-iconexport ${PROJECT_SOURCE_DIR}/icons/icon.ico ${tamber_hicolor} ${TAMBER_APP_ID}
  COMMAND ${CMAKE_COMMAND} -E touch ${tamber_icons_stamp}
  DEPENDS tamber-iconexport ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Exporting the icon's sizes for the hicolor theme" VERBATIM)
add_custom_target(tamber_theme_icons ALL DEPENDS ${tamber_icons_stamp})
# Building the program alone, as the start command does, leaves it ready to install.
add_dependencies(tamber-stock tamber_theme_icons)

install(TARGETS tamber-stock RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${tamber_hicolor} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# Written when the prefix is known, which `cmake --install --prefix` may change.
install(CODE "
  set(TEMPLATE [[${PROJECT_SOURCE_DIR}/src/app/linux/app.desktop.in]])
  set(STAGE [[${CMAKE_BINARY_DIR}/desktop/entry]])
  set(TAMBER_PRODUCT_NAME [[${TAMBER_PRODUCT_NAME}]])
  set(TAMBER_APP_ID [[${TAMBER_APP_ID}]])
  set(BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  set(EXE_NAME [[$<TARGET_FILE_NAME:tamber-stock>]])
  include([[${PROJECT_SOURCE_DIR}/cmake/desktop-entry.cmake]])
")
