# Helpers that read the declared targets: the precompiled headers and the library-graph export
# use them once every folder has been added.
include_guard(GLOBAL)

# pelk_all_targets(OUT): every target built by this project, in every folder.
function(pelk_all_targets out)
  set(targets)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND pending ${below})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# pelk_plain_link_items(OUT ITEMS...): link items with $<LINK_ONLY:x> unwrapped to x and
# aliases resolved; other generator expressions are dropped.
function(pelk_plain_link_items out)
  set(items)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    elseif(item MATCHES "^\\$<")
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    list(APPEND items ${item})
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# pelk_direct_link_items(OUT TARGET): the plain items TARGET links itself (an interface
# library's interface items).
function(pelk_direct_link_items out target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(direct ${target} LINK_LIBRARIES)
  endif()
  if(NOT direct)
    set(direct)
  endif()
  pelk_plain_link_items(direct ${direct})
  set(${out} ${direct} PARENT_SCOPE)
endfunction()

# pelk_interface_link_items(OUT TARGET): the plain items TARGET passes on to those that link it
# (its interface link items, link-only ones left out).
function(pelk_interface_link_items out target)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  set(items)
  if(interface)
    foreach(entry IN LISTS interface)
      if(NOT entry MATCHES "^\\$<LINK_ONLY:")
        pelk_plain_link_items(plain ${entry})
        list(APPEND items ${plain})
      endif()
    endforeach()
  endif()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# pelk_usage_closure(OUT TARGET): TARGET and every target whose usage requirements (include
# folders, definitions, compile options) reach TARGET's compilation: its direct link items, then
# their interface link items, transitively. Link-only items (a static library's private
# dependencies) carry no usage requirements and are left out below the first level.
function(pelk_usage_closure out target)
  pelk_direct_link_items(pending ${target})
  set(seen ${target})
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    pelk_interface_link_items(next ${item})
    list(APPEND pending ${next})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
