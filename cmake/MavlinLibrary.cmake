# A library is every .cpp below its folder (subfolders included); headers sit beside the sources.
# Files are picked up by glob so a new source needs no edit here: re-run cmake after adding one.
# Users include a header by its library's folder name ("libqxtb/QXLogging.h"), so the library
# exports the folder that holds its own folder, and nothing else.
function(mavlin_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  get_filename_component(include_root ${dir} DIRECTORY)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${include_root})
endfunction()

# A library of headers alone (nothing to compile), included the same way.
function(mavlin_header_library name dir)
  get_filename_component(include_root ${dir} DIRECTORY)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${include_root})
endfunction()
