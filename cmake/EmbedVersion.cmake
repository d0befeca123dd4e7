# upsprobe_embed_version(TARGET [VERSION a.b.c.d]) puts the version note into
# an executable (the project's version unless VERSION is given). It is
# compiled into the executable itself, where the linker cannot drop it.
set(UPSPROBE_VERSION_NOTE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_note.cpp.in)

function(upsprobe_embed_version target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}.0.0.0")
  list(GET parts 0 VERSION_MAJOR)
  list(GET parts 1 VERSION_MINOR)
  list(GET parts 2 VERSION_PATCH)
  list(GET parts 3 VERSION_TWEAK)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp)
  configure_file(${UPSPROBE_VERSION_NOTE_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE upsprobe::support)
endfunction()
