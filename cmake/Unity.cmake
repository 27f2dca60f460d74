# Unity builds: the C++ files of a target compile as a few units that include
# them, so headers are parsed, and the templates of Asio, the JSON library and
# the test framework instantiated and optimised, once per unit instead of once
# per file. CMake's own unity build includes the files by absolute path, so a
# clone in another folder misses the compiler cache's quick (direct) look-up;
# these units name their files relative to the unit, which stays put within a
# clone.
#
# A file that must compile alone sets the source property PELIMO_NO_UNITY.
option(PELIMO_UNITY_BUILD "Compile each target's C++ files as a few combined units" ON)

# pelimo_unity_build(TARGET [BATCH N]): combines TARGET's C++ files from the
# source tree, N to a unit (all of them when N is 0; 8 by default).
function(pelimo_unity_build target)
  if(NOT PELIMO_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT DEFINED U_BATCH)
    set(U_BATCH 8)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)

  set(files "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    cmake_path(NORMAL_PATH source)
    if(NOT source MATCHES "^${PROJECT_SOURCE_DIR}/" OR NOT EXISTS ${source})
      continue()  # generated
    endif()
    get_source_file_property(alone ${source} TARGET_DIRECTORY ${target} PELIMO_NO_UNITY)
    if(alone)
      continue()
    endif()
    list(APPEND files ${source})
  endforeach()
  list(LENGTH files count)
  if(count LESS 2)
    return()
  endif()

  set(unit_dir ${binary_dir}/${target}.unity)
  set(index 0)
  set(in_unit 0)
  set(units "")
  set(text "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${unit_dir} ${file})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(U_BATCH GREATER 0 AND in_unit EQUAL U_BATCH)
      list(APPEND units "${text}")
      set(text "")
      set(in_unit 0)
    endif()
  endforeach()
  if(NOT text STREQUAL "")
    list(APPEND units "${text}")
  endif()

  set(unit_files "")
  foreach(content IN LISTS units)
    set(unit ${unit_dir}/unit_${index}.cpp)
    # Written only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: the files of ${target} compiled as one unit.\n${content}" @ONLY)
    list(APPEND unit_files ${unit})
    math(EXPR index "${index} + 1")
  endforeach()
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${unit_files})
endfunction()

# pelimo_unity_build_directory(DIR BATCH N): every target defined under DIR.
function(pelimo_unity_build_directory dir batch_keyword batch)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    pelimo_unity_build(${target} BATCH ${batch})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    pelimo_unity_build_directory(${sub} BATCH ${batch})
  endforeach()
endfunction()
