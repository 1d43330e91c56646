# Warnings on for our own code; fatal only where asked for (CI does), since another compiler or
# library version may warn where ours do not. Helpers shared by every library target.
set(QUORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(QUORVANE_WERROR)
  list(APPEND QUORVANE_WARNINGS -Werror)
endif()

# quorvane_shared_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Every library of the project is a shared object with SONAME lib<target>.so.0.
function(quorvane_shared_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES VERSION 0 SOVERSION 0)
  target_compile_options(${target} PRIVATE ${QUORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  # clang's sanitizer and coverage runtimes live in the executable: a library
  # built with them leaves their symbols to it.
  if(NOT (QUORVANE_FUZZ OR (QUORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
