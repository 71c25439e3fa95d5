# The build tree's programs find the video module as the installed ones do:
# at VT_VIDEO_MODULE_FROM_PROGRAM relative to their own folder. After the
# module is linked, a link to it is made at that place for every folder that
# holds a program of this build (tests, benchmarks and fuzz targets too).
# (A link, not a run path: a run path would also be searched for the programs'
# other libraries, and CMake ends it with an empty entry, the current folder.)

# The build folders of the executables defined in dir and below it.
function(vt_program_folders dir out)
  set(folders "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_property(binary DIRECTORY ${dir} PROPERTY BINARY_DIR)
      list(APPEND folders ${binary})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vt_program_folders(${sub} below)
    list(APPEND folders ${below})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(vt_place_video_module)
  vt_program_folders(${PROJECT_SOURCE_DIR} folders)
  set(places "")
  foreach(folder IN LISTS folders)
    cmake_path(APPEND folder ${VT_VIDEO_MODULE_FROM_PROGRAM} OUTPUT_VARIABLE place)
    cmake_path(NORMAL_PATH place)
    list(APPEND places ${place})
  endforeach()
  list(REMOVE_DUPLICATES places)
  set(commands "")
  foreach(place IN LISTS places)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${place}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:vantoreel-video>
              ${place}/$<TARGET_FILE_NAME:vantoreel-video>)
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/video-module/placed.stamp)
  add_custom_command(OUTPUT ${stamp} ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS vantoreel-video
    COMMENT "Placing the video module beside the build's programs"
    VERBATIM)
  add_custom_target(vt_video_module_places DEPENDS ${stamp})
  # Whatever may load the module is built after it is in place.
  add_dependencies(vt_decode vt_video_module_places)
endfunction()
