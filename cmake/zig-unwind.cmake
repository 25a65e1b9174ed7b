# Writes OUTPUT: a copy of the libunwind that Zig 0.11 links into a C++ DLL, without the .drectve
# sections by which its objects export about 25 of its functions (unw_*, _Unwind_*,
# _GCC_specific_handler; mended upstream after 0.11). Zig builds its libunwind in its cache on a
# first link: a small DLL linked with the build's flags (MODE) names the one it takes, in the
# command line ZIG_VERBOSE_LINK prints. Before it is taken out, the section is checked to hold
# nothing but those exports and the exclusions from automatic export, which a .def file's exports
# make moot; anything else stops the build.
#
#   cmake -DCOMPILER=... -DMODE=... -DREADOBJ=... -DOBJCOPY=... -DOUTPUT=... -P zig-unwind.cmake
separate_arguments(MODE UNIX_COMMAND "${MODE}")
get_filename_component(work "${OUTPUT}.probe" ABSOLUTE)
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/probe.cpp" "int probe() { throw 1; }\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ZIG_VERBOSE_LINK=1
          "${COMPILER}" ${MODE} -shared -s -o probe.dll probe.cpp
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The link that names Zig's libunwind failed:\n${out}${log}")
endif()
string(REGEX MATCHALL "[^ \n]*/unwind\\.lib" libraries "${log}")
list(REMOVE_DUPLICATES libraries)
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Zig's link named ${count} libunwinds (${libraries}):\n${log}")
endif()

execute_process(COMMAND "${READOBJ}" --string-dump=.drectve "${libraries}"
                RESULT_VARIABLE result OUTPUT_VARIABLE dump ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "llvm-readobj could not read ${libraries}: ${error}")
endif()
# Each string after its offset ("[  1a0]  -export:unw_step -exclude-symbols:...").
string(REGEX MATCHALL "\\[ *[0-9a-f]+\\] +[^\n]*" strings "${dump}")
string(REGEX REPLACE "\\[ *[0-9a-f]+\\] +" "" directives "${strings}")
string(REGEX REPLACE "[ ;]+" ";" directives "${directives}")
set(exports 0)
foreach(directive IN LISTS directives)
  if(directive MATCHES "^-export:")
    math(EXPR exports "${exports} + 1")
  elseif(NOT directive MATCHES "^-exclude-symbols:" AND NOT directive STREQUAL "")
    message(FATAL_ERROR "${libraries}: a directive that is no export: ${directive}")
  endif()
endforeach()
if(exports EQUAL 0)
  message(FATAL_ERROR "${libraries} exports nothing by directive: is this Zig 0.11's libunwind?")
endif()

execute_process(COMMAND "${OBJCOPY}" --remove-section=.drectve "${libraries}" "${OUTPUT}"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "llvm-objcopy could not copy ${libraries}: ${error}")
endif()
message(STATUS "${OUTPUT}: ${libraries} without its ${exports} export directives")
