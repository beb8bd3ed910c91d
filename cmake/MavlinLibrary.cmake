# A library is every .cpp below its folder (subfolders included); headers sit beside the sources.
# Files are picked up by glob so a new source needs no edit here: re-run cmake after adding one.
function(mavlin_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/source_common ${PROJECT_SOURCE_DIR}/source_linux)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/source_common ${PROJECT_SOURCE_DIR}/source_linux)
  endif()
endfunction()

# Links that work for both static and header-only (interface) libraries.
function(mavlin_link name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
