# Builds each probe of the core's layers and checks the outcome: a probe that
# includes a header of a higher (or sibling) layer must fail to compile for
# want of that header; one that includes its own layer's or a lower one's
# must build, so the failures are known to come from the include alone.
#   cmake -DBUILD_DIR=... -DCASES="target|header|fails,..." -P layers.cmake
set(faults "")
string(REPLACE "," ";" CASES "${CASES}")
foreach(case IN LISTS CASES)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 header)
  list(GET case 2 expect)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # gcc's words, then clang's
  string(FIND "${output}" "${header}: No such file" gcc)
  string(FIND "${output}" "'${header}' file not found" clang)
  if(expect STREQUAL "fails")
    if(result EQUAL 0)
      list(APPEND faults "${target}: including ${header} compiled, but that layer must not see it")
    elseif(gcc EQUAL -1 AND clang EQUAL -1)
      list(APPEND faults "${target}: failed, but not for want of ${header}:\n${output}")
    else()
      message(STATUS "${target}: ${header} is out of sight, as it should be")
    endif()
  elseif(NOT result EQUAL 0)
    list(APPEND faults "${target}: including ${header} must compile:\n${output}")
  else()
    message(STATUS "${target}: ${header} is in sight")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "${faults}")
endif()
