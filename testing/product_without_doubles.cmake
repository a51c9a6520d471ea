# Fails when a product file (a library or a program, passed as FILES separated by "|") defines a
# symbol of a test double or of a shared test fixture. Run by ctest: cmake -DFILES=... -P <this>.
set(_doubles
  "tarvo::launcher::RecordingApp"
  "tarvo::launcher::AppCall::"
  "tarvo::launcher::FileWindowSystem"
  "tarvo::platform::FakeWindowSystem"
  "tarvo::test::")
string(REPLACE "|" ";" _files "${FILES}")
if(NOT _files)
  message(FATAL_ERROR "no product files given")
endif()
set(_found)
foreach(_file IN LISTS _files)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "${_file} is missing: build it before this test")
  endif()
  execute_process(COMMAND nm -C --defined-only "${_file}"
    OUTPUT_VARIABLE _symbols ERROR_VARIABLE _errors RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${_file}: ${_errors}")
  endif()
  foreach(_double IN LISTS _doubles)
    string(FIND "${_symbols}" "${_double}" _at)
    if(NOT _at EQUAL -1)
      list(APPEND _found "${_file} defines ${_double}")
    endif()
  endforeach()
endforeach()
if(_found)
  list(JOIN _found "\n  " _found)
  message(FATAL_ERROR "test doubles in the product:\n  ${_found}")
endif()
message(STATUS "no test double in ${FILES}")
