# Toolchain for the i386 build on an x86-64 Debian host (g++-multilib, i386 -dev packages).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(flags "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)

# pkg-config reads the i386 files only. APR's development files cannot be installed beside the
# x86-64 ones: scripts/install-deps.sh unpacks them into a sysroot of their own, whose
# pkg-config files point into it (KREL_I386_SYSROOT in the environment moves it, for both).
if(DEFINED ENV{KREL_I386_SYSROOT})
  set(KREL_I386_SYSROOT "$ENV{KREL_I386_SYSROOT}")
else()
  set(KREL_I386_SYSROOT /opt/krel/i386-sysroot)
endif()
set(ENV{PKG_CONFIG_LIBDIR}
    "${KREL_I386_SYSROOT}/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Where the kernel cannot run 32-bit programs, the tests (and anything CMake runs from a built
# target) go through qemu-i386 from Debian's qemu-user; the host's binfmt settings stay as they
# are. Probed once per build directory; KREL_I386_EMULATOR=force (or =auto) in the environment
# makes a configure choose again, force taking the emulator even where native runs work.
get_property(krel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT krel_in_try_compile)
  set(krel_asked "$ENV{KREL_I386_EMULATOR}")
  if(NOT DEFINED KREL_I386_RUN OR (krel_asked AND NOT krel_asked STREQUAL KREL_I386_ASKED))
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/i386-runs-natively.sh
                    RESULT_VARIABLE krel_native ERROR_VARIABLE krel_probe_err)
    if(krel_native EQUAL 0)
      set(krel_run native)
    elseif(krel_native EQUAL 1)
      find_program(KREL_QEMU_I386 qemu-i386 NO_CMAKE_FIND_ROOT_PATH)
      if(NOT KREL_QEMU_I386)
        message(FATAL_ERROR "This kernel does not run 32-bit programs and qemu-i386 is missing: "
                            "install qemu-user (scripts/install-deps.sh does).")
      endif()
      set(krel_run ${KREL_QEMU_I386})
    else()
      message(FATAL_ERROR "Cannot probe for 32-bit execution:\n${krel_probe_err}")
    endif()
    set(KREL_I386_RUN ${krel_run} CACHE INTERNAL "native, or the emulator the i386 programs run under")
    set(KREL_I386_ASKED "${krel_asked}" CACHE INTERNAL "")
    if(krel_run STREQUAL native)
      message(STATUS "i386 programs run natively")
    else()
      message(STATUS "i386 programs run under ${krel_run}")
    endif()
  endif()
  if(NOT KREL_I386_RUN STREQUAL native)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KREL_I386_RUN})
  endif()
endif()
