# What `cmake --install` puts where: the libraries and programs under the prefix (GNUInstallDirs),
# the function library in the database server's plugin directory, the public headers, and the
# CREATE and DROP FUNCTION statements with the functions' reference and the README. Set the
# prefix and the plugin directory when configuring: the installed files find each other through
# paths computed from them.
include(GNUInstallDirs)

# The server's own plugin directory, as the installed server reports it.
if(NOT DEFINED KREL_PLUGIN_DIR)
  set(plugin_dir /usr/lib/mysql/plugin)
  find_program(KREL_MARIADBD NAMES mariadbd mysqld PATHS /usr/sbin NO_CACHE)
  if(KREL_MARIADBD)
    execute_process(COMMAND ${KREL_MARIADBD} --no-defaults --verbose --help
                    OUTPUT_VARIABLE help ERROR_QUIET TIMEOUT 60)
    if(help MATCHES "\nplugin[-_]dir[ \t]+([^\n]+)")
      string(STRIP "${CMAKE_MATCH_1}" plugin_dir)
      string(REGEX REPLACE "/$" "" plugin_dir "${plugin_dir}")
    endif()
  endif()
  set(KREL_PLUGIN_DIR ${plugin_dir} CACHE PATH
      "Where krel_agent_udf.so goes: the database server's plugin directory (relative: below the prefix)")
endif()

# Full paths, as GNUInstallDirs forms them, for the relative run paths below.
function(krel_full_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
krel_full_dir(krel_lib_full ${CMAKE_INSTALL_LIBDIR})
krel_full_dir(krel_bin_full ${CMAKE_INSTALL_BINDIR})
krel_full_dir(krel_plugin_full ${KREL_PLUGIN_DIR})

# Run paths relative to the file itself, so an install staged under DESTDIR runs too.
function(krel_install_rpath from_dir)
  file(RELATIVE_PATH rel ${from_dir} ${krel_lib_full})
  if(rel STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${rel}")
  endif()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

set(krel_libraries oxu_cc oxu_ce plume krel)
set(krel_programs krel_cli krel_keyserv certmill krel_setup)
foreach(t ${krel_libraries} ${krel_programs} krel_agent_udf)
  if(NOT TARGET ${t})
    message(FATAL_ERROR "install rules: no target ${t}")
  endif()
endforeach()

# The crypto core links only libc and is installed byte for byte: its .hmac file beside it is
# the HMAC of exactly those bytes, so it gets no run path to rewrite.
krel_install_rpath(${krel_lib_full} oxu_ce plume krel)
krel_install_rpath(${krel_bin_full} ${krel_programs})
krel_install_rpath(${krel_plugin_full} krel_agent_udf)

install(TARGETS ${krel_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES $<TARGET_FILE:oxu_cc>.hmac DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${krel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS krel_agent_udf LIBRARY DESTINATION ${KREL_PLUGIN_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/oxu_cc-3.2 ${CMAKE_SOURCE_DIR}/include/oxu_ce-3.2
                  ${CMAKE_SOURCE_DIR}/include/plume ${CMAKE_SOURCE_DIR}/include/krel
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The README goes beside the reference: a refused call ends "see README", and the server the
# functions run on has only what is installed.
install(FILES ${CMAKE_SOURCE_DIR}/udf/krel_agent_udf.sql ${CMAKE_BINARY_DIR}/udf/krel_agent_udf_drop.sql
              ${CMAKE_SOURCE_DIR}/udf/krel_agent_udf.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/krel)
