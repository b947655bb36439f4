# Helpers shared by the folders' CMake files.

# Targets linked by the C driver (krel_c_runtime_only) must not pick up the C++ runtime that
# CMake otherwise adds for C++ objects; C++-linked targets get it from the g++ driver anyway.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# A library that links only the C library: no exceptions, no RTTI, no libstdc++ runtime.
function(krel_c_runtime_only target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics
                         -fvisibility=hidden)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # Calls between our own exported functions stay inside the library: a process that also
  # loads libcrypto (the database server does) has a CMAC_Update of its own in the global
  # scope. Data stays interposable, so descriptor addresses remain one per process.
  target_link_options(${target} PRIVATE -static-libgcc -Wl,-Bsymbolic-functions)
  if(NOT KREL_SANITIZE)
    # Any stray reference to the C++ runtime fails the link instead of loading it later.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Environment of every test program.
set(KREL_TEST_ENV "KREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testsupport/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# One test program per source file `<name>_test.cpp`, registered with CTest under <name>.
#   krel_add_tests(PREFIX core LIBS oxu_cc ... [PORTABLE_TOO])
# PORTABLE_TOO registers each program a second time with the hardware paths switched off.
function(krel_add_tests)
  cmake_parse_arguments(T "PORTABLE_TOO" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${T_PREFIX}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} krel_testsupport GTest::gtest_main GTest::gmock)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${KREL_TEST_ENV}" TIMEOUT 900)
    if(T_PORTABLE_TOO)
      add_test(NAME ${exe}_portable COMMAND ${exe})
      set_tests_properties(${exe}_portable PROPERTIES
                           ENVIRONMENT "OXU_CC_NO_HWACCEL=1;${KREL_TEST_ENV}"
                           TIMEOUT 900)
    endif()
  endforeach()
endfunction()

# One libFuzzer program per source file `<name>_fuzz.cpp` in the calling folder, each run as a
# test for KREL_FUZZ_SECONDS on a copy of its committed seed corpus `corpus/<name>/`.
#   krel_add_fuzzers(PREFIX core LIBS oxu_cc ...)
function(krel_add_fuzzers)
  cmake_parse_arguments(F "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" short ${name})
    set(exe fuzz_${F_PREFIX}_${short})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${F_LIBS})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${exe}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${exe}>
                     ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${short} ${KREL_FUZZ_SECONDS}
                     ${CMAKE_CURRENT_SOURCE_DIR}/${short}.dict)
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${KREL_TEST_ENV}"
                         TIMEOUT 600)
  endforeach()
endfunction()

# The tests/ and fuzz/ folders beside a component, when those builds are on.
macro(krel_add_test_dirs)
  if(KREL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    add_subdirectory(tests)
  endif()
  if(KREL_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    add_subdirectory(fuzz)
  endif()
endmacro()
