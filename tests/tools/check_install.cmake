# Installs a build into a scratch prefix and checks what went where:
#   cmake -DBUILD=dir -DPREFIX=dir -DSOURCE=dir -P check_install.cmake
# The deliverables side by side in lib/kyrvideo, the launcher finding
# libkyrutil.so there, the public headers in include, bin/vexoplay and
# bin/kyrvideo linking to them, and the installed player running.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()

set(folder ${PREFIX}/lib/kyrvideo)
foreach(file vexoplay kyrvideo libkyrutil.so libvexomake.so)
  if(NOT EXISTS ${folder}/${file})
    message(FATAL_ERROR "${file} is not in ${folder}")
  endif()
endforeach()
file(GLOB headers RELATIVE ${SOURCE}/include ${SOURCE}/include/*.h)
foreach(h IN LISTS headers)
  if(NOT EXISTS ${PREFIX}/include/${h})
    message(FATAL_ERROR "${h} is not in ${PREFIX}/include")
  endif()
endforeach()
foreach(program vexoplay kyrvideo)
  if(NOT IS_SYMLINK ${PREFIX}/bin/${program})
    message(FATAL_ERROR "bin/${program} is not a link")
  endif()
  file(REAL_PATH ${PREFIX}/bin/${program} target)
  file(REAL_PATH ${folder}/${program} wanted)
  if(NOT target STREQUAL wanted)
    message(FATAL_ERROR "bin/${program} leads to ${target}, not ${wanted}")
  endif()
endforeach()

# The launcher started through its link loads libkyrutil.so from its own
# folder (the loader lists what it loads and stops before main).
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1
    ${PREFIX}/bin/kyrvideo
  OUTPUT_VARIABLE libs RESULT_VARIABLE result)
file(REAL_PATH ${folder}/libkyrutil.so kyrutil)
string(FIND "${libs}" "libkyrutil.so => ${kyrutil}" found)
if(NOT result EQUAL 0 OR found EQUAL -1)
  message(FATAL_ERROR "kyrvideo does not find ${kyrutil}:\n${libs}")
endif()

# The installed player, headless, on a missing file: the error text and
# exit code 1.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KYR_WIN_INI=${PREFIX}/win.ini
    ${PREFIX}/bin/vexoplay ${PREFIX}/missing.vxo
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result TIMEOUT 60)
string(FIND "${out}" "Error opening file." found)
if(NOT result EQUAL 1 OR found EQUAL -1)
  message(FATAL_ERROR "the installed vexoplay answered ${result}:\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
