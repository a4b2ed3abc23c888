# A Windows program's icon, version information and manifest (runs as the
# user, declares itself long-path aware), from data/windows/.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE MQ_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REPLACE "(c)" "\\251" MQ_RC_COPYRIGHT "${MQ_RC_COPYRIGHT}")

function(mq_windows_resources target description)
  set(MQ_RC_PROGRAM ${target})
  set(MQ_RC_DESCRIPTION "${description}")
  set(MQ_RC_ICON ${CMAKE_SOURCE_DIR}/resources/VeskIcon.ico)
  set(MQ_RC_MANIFEST ${CMAKE_SOURCE_DIR}/data/windows/program.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/data/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${MQ_RC_ICON} ${MQ_RC_MANIFEST})
endfunction()
