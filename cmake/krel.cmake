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
# Under an emulator the tests' randomised loops take fewer rounds (testsupport/emulation.h).
# Set either way, so a value in the caller's environment does not reach a native tree's tests.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND KREL_TEST_ENV "KREL_TEST_EMULATED=1")
else()
  list(APPEND KREL_TEST_ENV "KREL_TEST_EMULATED=0")
endif()

# A test that needs /tmp and /dev/shm of its own runs its command through this, which binds the
# build tree (and the i386 system root) back in where they lie under /tmp; the source tree is
# bound back by the script itself. COMMAND ${KREL_PRIVATE_TMP} [--ipc] -- <command>..., with
# SKIP_RETURN_CODE ${KREL_PRIVATE_TMP_SKIP}: the script's status where the privilege is missing
# (any other failure of its own fails the test).
set(KREL_PRIVATE_TMP ${CMAKE_SOURCE_DIR}/testsupport/private_tmp.sh --keep ${CMAKE_BINARY_DIR})
set(KREL_PRIVATE_TMP_SKIP 77)
if(DEFINED KREL_I386_SYSROOT)
  list(APPEND KREL_PRIVATE_TMP --keep ${KREL_I386_SYSROOT})
endif()

# The sources of a library kept in area folders below the calling folder (hash/, block/aes/...):
# every .cpp outside tests/ and fuzz/, and each folder that holds sources or headers. Internal
# headers are included by bare name, so those folders are the library's private include path,
# and their names must stay unique across the folders.
#   krel_area_sources(<sources-var> <include-dirs-var>)
function(krel_area_sources sources_var dirs_var)
  set(top ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${top} ${top}/*.cpp ${top}/*.h)
  list(FILTER files EXCLUDE REGEX "^(tests|fuzz)/")
  list(SORT files)
  set(sources "")
  set(dirs ${top})
  set(headers "")
  foreach(f ${files})
    get_filename_component(dir ${top}/${f} DIRECTORY)
    get_filename_component(base ${f} NAME)
    list(APPEND dirs ${dir})
    if(f MATCHES "\\.cpp$")
      list(APPEND sources ${top}/${f})
    elseif(base IN_LIST headers)
      message(FATAL_ERROR "${top}/${f}: another folder has an internal header named ${base}")
    else()
      list(APPEND headers ${base})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${dirs_var} ${dirs} PARENT_SCOPE)
endfunction()

# One test program per source file `<name>_test.cpp`, registered with CTest under <name>.
#   krel_add_tests(PREFIX core LIBS oxu_cc ... [PORTABLE_TOO] [RECURSE])
# PORTABLE_TOO registers each program a second time with the hardware paths switched off.
# RECURSE takes the tests of the subfolders too (one per area of the library); the helpers they
# share sit in the calling folder, which goes on every program's include path.
function(krel_add_tests)
  cmake_parse_arguments(T "PORTABLE_TOO;RECURSE" "PREFIX" "LIBS" ${ARGN})
  if(T_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${T_PREFIX}_${name})
    if(TARGET ${exe})
      message(FATAL_ERROR "${src}: a test named ${exe} exists already")
    endif()
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} krel_testsupport GTest::gtest_main GTest::gmock)
    target_precompile_headers(${exe} REUSE_FROM krel_gtest_pch)
    if(T_RECURSE)
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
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
# test for KREL_FUZZ_SECONDS on a copy of its committed seed corpus `corpus/<name>/` beside it.
#   krel_add_fuzzers(PREFIX core LIBS oxu_cc ... [RECURSE])
# RECURSE takes the targets of the subfolders too, with the calling folder on their include path.
function(krel_add_fuzzers)
  cmake_parse_arguments(F "RECURSE" "PREFIX" "LIBS" ${ARGN})
  if(F_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    string(REGEX REPLACE "_fuzz$" "" short ${name})
    set(exe fuzz_${F_PREFIX}_${short})
    if(TARGET ${exe})
      message(FATAL_ERROR "${src}: a fuzz target named ${exe} exists already")
    endif()
    add_executable(${exe} ${src})
    add_dependencies(krel_fuzzers ${exe})
    target_link_libraries(${exe} PRIVATE ${F_LIBS})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    if(F_RECURSE)
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_test(NAME ${exe}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${exe}>
                     ${dir}/corpus/${short} ${KREL_FUZZ_SECONDS}
                     ${dir}/${short}.dict)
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

# What a test runs to start a built program: the program itself, or where this build's programs
# run under an emulator (i386 on a kernel without 32-bit support), a wrapper that starts it that
# way. The emulator keeps the host's loader settings: a preload list goes to the emulated
# program only.
#   krel_runner(<target> <out-var>)
function(krel_runner target out_var)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(path ${CMAKE_BINARY_DIR}/emulated/${target})
  get_property(done GLOBAL PROPERTY krel_runner_${target})
  if(NOT done)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    string(REPLACE "@EMULATOR@" "${emulator}" wrapper [=[#!/bin/sh
if [ -n "${LD_PRELOAD:-}" ]; then
  preload=$LD_PRELOAD
  unset LD_PRELOAD
  exec @EMULATOR@ -E "LD_PRELOAD=$preload" "$<TARGET_FILE:@PROG@>" "$@"
fi
exec @EMULATOR@ "$<TARGET_FILE:@PROG@>" "$@"
]=])
    string(REPLACE "@PROG@" "${target}" wrapper "${wrapper}")
    file(GENERATE OUTPUT ${path} CONTENT "${wrapper}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY krel_runner_${target} TRUE)
  endif()
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()

# Compile options for the code of the tests alone (their programs, support libraries and
# GoogleTest), after the build's own. scripts/test.sh sets it, so the test programs compile
# quickly while the code under test is built as shipped. A product source keeps the product's
# flags wherever it is compiled: one added to a test program, and a test source that includes
# a product source to reach its internals, take the build's flags and the source's own options
# from the library's folder, not these. Called once at the end of the top-level CMakeLists.txt.
set(KREL_TEST_CODE_FLAGS "" CACHE STRING "Compile options of the tests' own code (a list)")

# Whether a folder holds the tests' own code. Matched below the source root, so a checkout that
# lies under a folder named tests is no different.
function(krel_is_test_dir dir out_var)
  set(result FALSE)
  if(dir MATCHES "^/usr/src/googletest(/|$)")
    set(result TRUE)
  else()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT rel MATCHES "^\\.\\./" AND rel MATCHES "^(testsupport|(.*/)?tests)(/|$)")
      set(result TRUE)
    endif()
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# The sources of a target as absolute paths.
function(krel_target_sources_abs target out_var)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(result "")
  if(srcs)
    foreach(s ${srcs})
      if(NOT s MATCHES "^\\$<")
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
        list(APPEND result ${abs})
      endif()
    endforeach()
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Remembers, by file name, where each source of a product folder is compiled: the folder whose source
# properties (per-file options such as the kernels' -fno-sanitize) apply to it.
function(krel_note_product_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    krel_target_sources_abs(${t} srcs)
    foreach(s ${srcs})
      if(s MATCHES "\\.(cpp|c)$")
        get_filename_component(name ${s} NAME)
        set_property(GLOBAL APPEND PROPERTY krel_product_${name} "${s}|${dir}")
      endif()
    endforeach()
  endforeach()
endfunction()

# The per-file options a product source has in its own folder, for the product source or the
# test source (which includes it) that is compiled at <dir>.
function(krel_copy_product_options product source dir)
  get_filename_component(name ${product} NAME)
  get_property(places GLOBAL PROPERTY krel_product_${name})
  list(REMOVE_DUPLICATES places)
  set(seen "")
  foreach(place ${places})
    string(REPLACE "|" ";" place "${place}")
    list(GET place 0 path)
    list(GET place 1 home)
    if(IS_ABSOLUTE ${product} AND NOT path STREQUAL product)
      continue()
    endif()
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS)
      get_source_file_property(value ${path} DIRECTORY ${home} ${prop})
      if(value)
        if(seen AND NOT seen STREQUAL path)
          message(FATAL_ERROR "${source}: ${name} is ambiguous; include it by its path")
        endif()
        set(seen ${path})
        set_property(SOURCE ${source} DIRECTORY ${dir} APPEND PROPERTY ${prop} ${value})
      endif()
    endforeach()
  endforeach()
endfunction()

# What the scan below reads in a test source: a quoted include of a .cpp file.
set(KREL_PRODUCT_INCLUDE_REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.cpp\"")

# The scan reads only the sources of the test programs, so a header of the tests that includes
# a product source would have it compiled with the tests' flags: refused. GoogleTest's own
# folders are not ours to check.
function(krel_check_test_headers folders)
  set(headers "")
  foreach(folder ${folders})
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${folder}" NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    file(GLOB_RECURSE found ${folder}/*.h ${folder}/*.hh ${folder}/*.hpp ${folder}/*.inc)
    list(APPEND headers ${found})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  foreach(h ${headers})
    file(STRINGS ${h} included REGEX "${KREL_PRODUCT_INCLUDE_REGEX}")
    if(included)
      message(FATAL_ERROR "${h} includes a source file (${included}): include it from each "
                          "test .cpp that needs it, where its product flags are applied")
    endif()
  endforeach()
endfunction()

function(krel_flag_test_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    krel_target_sources_abs(${t} srcs)
    set(test_code "")
    set(product_code "")
    foreach(s ${srcs})
      get_filename_component(sdir ${s} DIRECTORY)
      krel_is_test_dir(${sdir} in_tests)
      set(included "")
      if(in_tests AND s MATCHES "\\.(cpp|c)$")
        file(STRINGS ${s} included REGEX "${KREL_PRODUCT_INCLUDE_REGEX}")
      endif()
      if(in_tests AND NOT included)
        list(APPEND test_code ${s})
      elseif(s MATCHES "\\.(cpp|c)$")
        list(APPEND product_code ${s})
        foreach(line ${included})
          string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" inc "${line}")
          krel_copy_product_options(${inc} ${s} ${dir})
        endforeach()
        if(NOT included)
          krel_copy_product_options(${s} ${s} ${dir})
        endif()
      endif()
    endforeach()
    if(NOT product_code)
      # All of it is test code, the precompiled header's compile too.
      target_compile_options(${t} PRIVATE ${KREL_TEST_CODE_FLAGS})
      continue()
    endif()
    set_property(SOURCE ${test_code} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS
                 ${KREL_TEST_CODE_FLAGS})
    # The shared precompiled header was made with the test code's flags, which these differ from.
    set_property(SOURCE ${product_code} DIRECTORY ${dir} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

# A folder and every folder added below it.
function(krel_folders dir out_var)
  set(result ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    krel_folders(${sub} below)
    list(APPEND result ${below})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(krel_flag_test_code dir)
  krel_folders(${dir} folders)
  set(test_folders "")
  foreach(folder ${folders})
    krel_is_test_dir(${folder} is_test)
    if(is_test)
      list(APPEND test_folders ${folder})
    else()
      krel_note_product_sources(${folder})
    endif()
  endforeach()
  krel_check_test_headers("${test_folders}")
  foreach(folder ${test_folders})
    krel_flag_test_targets(${folder})
  endforeach()
endfunction()
