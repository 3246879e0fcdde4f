# add_present_subdirectories(): adds every direct subfolder that has a CMakeLists.txt, in
# name order, so that a new folder needs no edit of its parent.
function(add_present_subdirectories)
  file(GLOB SUBDIRS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT SUBDIRS)
  foreach(DIR IN LISTS SUBDIRS)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${DIR}/CMakeLists.txt)
      add_subdirectory(${DIR})
    endif()
  endforeach()
endfunction()
