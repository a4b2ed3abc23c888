# The usual layout under the prefix: programs in bin/, their resources in
# share/mothquill-creator/ (the programs look there when no resources/ folder
# sits beside them), a menu entry, icons, AppStream metadata, manual pages and
# bash completion. `cpack -G DEB` (scripts/package) makes a Debian package of
# that install.

# A packager sets their own name and address (lintian refuses a local one),
# and where the home page and its screenshot.png are served.
set(MQ_PACKAGE_MAINTAINER "The Mothquill Creator developers <mothquill-creator@example.org>"
    CACHE STRING "Maintainer of the Debian package and author of its changelog entry")
set(MQ_PACKAGE_HOMEPAGE "https://example.org/mothquill-creator"
    CACHE STRING "Home page named in the AppStream metadata; it serves screenshot.png")

set(MQ_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/mothquill-creator)
set(MQ_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mothquill-creator)
install(FILES data/mothquill-creator.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
configure_file(data/org.example.mothquill_creator.metainfo.xml.in
               ${MQ_PACKAGE_DIR}/org.example.mothquill_creator.metainfo.xml @ONLY)
install(FILES ${MQ_PACKAGE_DIR}/org.example.mothquill_creator.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/mothquill.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mothquill)
install(FILES README.md docs/guide.md DESTINATION ${MQ_DOCDIR})
# The guide's screenshots, found beside it by Help > User Guide.
install(DIRECTORY docs/guide DESTINATION ${MQ_DOCDIR} FILES_MATCHING PATTERN "*.png")

if(UNIX AND NOT APPLE)
  # The licence as a machine-readable Debian copyright file, made from LICENSE.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" terms "${licence}")
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${MQ_PACKAGE_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: Mothquill Creator\n\n"
       "Files: *\nCopyright: ${holder}\nLicense: Expat\n ${terms}\n")
  install(FILES ${MQ_PACKAGE_DIR}/copyright DESTINATION ${MQ_DOCDIR})

  # Debian wants the changelog compressed as gzip -9n does it.
  configure_file(data/changelog.in ${MQ_PACKAGE_DIR}/changelog @ONLY)
  execute_process(COMMAND gzip -9n -c ${MQ_PACKAGE_DIR}/changelog
                  OUTPUT_FILE ${MQ_PACKAGE_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${MQ_PACKAGE_DIR}/changelog.gz DESTINATION ${MQ_DOCDIR})

  # Manual pages, made from the programs' own help when they are built.
  find_program(MQ_HELP2MAN help2man)
  if(MQ_HELP2MAN)
    # A sanitizer build runs the programs too: its leak report is no help text.
    function(mq_manpage program what seealso)
      set(out ${MQ_PACKAGE_DIR}/man/${program}.1.gz)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${MQ_PACKAGE_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
                sh ${CMAKE_SOURCE_DIR}/cmake/manpage.sh ${ARGN} $<TARGET_FILE:${program}> ${what} ${out} ${seealso}
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/manpage.sh ${CMAKE_SOURCE_DIR}/data/man/${program}.h2m
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
      install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
      set_property(GLOBAL APPEND PROPERTY MQ_MANPAGES ${out})
    endfunction()
    mq_manpage(mothquill "pack, check and fingerprint the sprites of a game dump"
               ".BR mothquill\\-creator (1)" --commands)
    mq_manpage(mothquill-creator "browse, keep in step and pack the sprites of a game dump"
               ".BR mothquill (1)")
    get_property(pages GLOBAL PROPERTY MQ_MANPAGES)
    add_custom_target(mq_manpages ALL DEPENDS ${pages})
  else()
    message(STATUS "help2man not found: no manual pages (scripts/bootstrap installs it)")
  endif()
endif()

set(CPACK_PACKAGE_NAME mothquill-creator)
set(CPACK_PACKAGE_VENDOR "The Mothquill Creator developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sprite atlas packer for repainted game sprites")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mothquill Creator reads a dump of a 2D game's sprites, lets you browse\n"
    "and play its animations, keeps duplicate copies of a sprite in step and\n"
    "packs the sprites back into power-of-two RGBA PNG atlases.\n"
    "\n"
    "The command-line tool mothquill does the same jobs without a window.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
