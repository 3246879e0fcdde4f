# add_present_subdirectories(): adds every subfolder that has a CMakeLists.txt, in name
# order, so that a new folder needs no edit of its parent. A subfolder without one only
# groups others (fuzz/tools/ebc-as mirrors tools/ebc-as) and is searched the same way.
# EXCLUDE names subfolders that are no part of this build (a project of its own).
function(add_present_subdirectories)
  cmake_parse_arguments(ARG "" "FROM" "EXCLUDE" ${ARGN})
  set(FROM ${CMAKE_CURRENT_SOURCE_DIR})
  set(PREFIX "")
  if(ARG_FROM)
    set(FROM ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FROM})
    set(PREFIX ${ARG_FROM}/)
  endif()
  file(GLOB SUBDIRS LIST_DIRECTORIES true RELATIVE ${FROM} ${FROM}/*)
  list(SORT SUBDIRS)
  foreach(DIR IN LISTS SUBDIRS)
    if(DIR IN_LIST ARG_EXCLUDE)
      continue()
    elseif(EXISTS ${FROM}/${DIR}/CMakeLists.txt)
      add_subdirectory(${PREFIX}${DIR})
    elseif(IS_DIRECTORY ${FROM}/${DIR})
      add_present_subdirectories(FROM ${PREFIX}${DIR})
    endif()
  endforeach()
endfunction()
