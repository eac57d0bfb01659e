# Shared compile options for every target of the suite.
add_library(kyr_options INTERFACE)
target_include_directories(kyr_options INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_compile_options(kyr_options INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-fast-math
  $<$<CONFIG:Release>:-O2>)
target_link_libraries(kyr_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
find_package(Threads REQUIRED)

# The build date that the update prompts of the player and the launcher
# compare with: today at configure time, or -DKYR_BUILD_DATE=YYYY-MM-DD.
if(KYR_BUILD_DATE)
  set(kyr_build_date "${KYR_BUILD_DATE}")
else()
  string(TIMESTAMP kyr_build_date "%Y-%m-%d" UTC)
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/kyrbuild.h CONTENT
  "/* Generated when the build is configured. */\n#define KYR_BUILD_DATE \"${kyr_build_date}\"\n")
target_include_directories(kyr_options INTERFACE ${PROJECT_BINARY_DIR}/generated)

if(KYR_SANITIZE)
  target_compile_options(kyr_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kyr_options INTERFACE -fsanitize=address,undefined)
endif()
if(KYR_TSAN)
  target_compile_options(kyr_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kyr_options INTERFACE -fsanitize=thread)
endif()
# The fuzz build instruments the suite's own code for coverage, so the fuzz
# targets are guided by every edge they reach in it. Only the fuzz targets
# link libFuzzer itself; every other program gets the coverage callbacks
# from the sanitizer runtime.
if(KYR_FUZZ)
  target_link_options(kyr_options INTERFACE -fsanitize=fuzzer-no-link)
  if(NOT KYR_SANITIZE)
    # The sanitizer runtimes export the callbacks for the shared libraries a
    # program loads; without them the programs export them themselves.
    target_link_options(kyr_options INTERFACE
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--export-dynamic-symbol=__sanitizer_cov_*>"
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--export-dynamic-symbol=__sancov_*>")
  endif()
endif()

# kyr_folder_library(name [DEPS ...]): a static library of position-independent
# code from every .cpp/.c below the calling folder. This is the one way code is
# shared between deliverables.
function(kyr_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  target_link_libraries(${name} PUBLIC kyr_options ${ARG_DEPS})
  if(KYR_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# kyr_shared_library(name): libNAME.so whose exports are the symbols listed in
# include/exports/NAME/*.list (one name a line, '#' starts a comment).
function(kyr_shared_library name)
  file(GLOB lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/exports/${name}/*.list)
  set(symbols)
  foreach(l IN LISTS lists)
    file(STRINGS ${l} lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line)
        list(APPEND symbols ${line})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES symbols)
  list(SORT symbols)
  set(script "{\n  global:\n")
  set(undef)
  foreach(s IN LISTS symbols)
    string(APPEND script "    ${s};\n")
    list(APPEND undef "-Wl,--undefined=${s}")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${vs} CONTENT "${script}")
  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PRIVATE kyr_options)
  target_link_options(${name} PRIVATE ${undef} -Wl,--version-script=${vs} -Wl,-Bsymbolic)
  if(NOT KYR_SANITIZE AND NOT KYR_TSAN AND NOT KYR_FUZZ)
    # Sanitizer and coverage runtimes live in the host program, so only plain
    # builds can insist.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${vs})
endfunction()
