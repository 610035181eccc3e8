# The layers of the code base, bottom to top. A library links only libraries
# of its own layer or a lower one; rix_check_layers() fails the configure step
# on any upward link, so a wrong arrow is caught by the build, not a review.
# Every library under libs/ must be named in exactly one layer (the README's
# layer table says the same in prose).

set(RIX_LAYER_ORDER facilities media domain pipeline editor ui application)

# rix_layer(<layer> <library>...): declares the libraries of one layer.
function(rix_layer layer)
  list(FIND RIX_LAYER_ORDER ${layer} rank)
  if(rank EQUAL -1)
    message(FATAL_ERROR "unknown layer '${layer}' (layers: ${RIX_LAYER_ORDER})")
  endif()
  foreach(lib ${ARGN})
    get_property(known GLOBAL PROPERTY RIX_LAYER_OF_${lib} SET)
    if(known)
      message(FATAL_ERROR "library '${lib}' is declared in two layers")
    endif()
    set_property(GLOBAL PROPERTY RIX_LAYER_OF_${lib} ${layer})
  endforeach()
endfunction()

# The layer of a library name (without the rix_ prefix), or "" when undeclared.
function(rix_layer_of lib out)
  get_property(layer GLOBAL PROPERTY RIX_LAYER_OF_${lib})
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# Records a target as checked: its own layer comes from its library name.
function(rix_layered_target target lib)
  rix_layer_of(${lib} layer)
  if(NOT layer)
    message(FATAL_ERROR "library '${lib}' is in no layer: add it to the layer table in cmake/Layers.cmake")
  endif()
  set_property(GLOBAL APPEND PROPERTY RIX_LAYERED_TARGETS "${target}=${lib}")
endfunction()

# Checks every layered target's direct links (public, private and interface).
function(rix_check_layers)
  get_property(entries GLOBAL PROPERTY RIX_LAYERED_TARGETS)
  set(errors "")
  foreach(entry ${entries})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 lib)
    rix_layer_of(${lib} layer)
    list(FIND RIX_LAYER_ORDER ${layer} rank)
    set(links "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${prop})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link ${links})
      # Names may be wrapped in generator expressions such as $<LINK_ONLY:...>.
      string(REGEX MATCHALL "rix(::|_)[A-Za-z0-9_-]+" names "${link}")
      foreach(name ${names})
        string(REGEX REPLACE "^rix(::|_)" "" dep "${name}")
        if(dep STREQUAL "flags" OR dep STREQUAL lib)
          continue()
        endif()
        rix_layer_of(${dep} dep_layer)
        if(NOT dep_layer)
          continue()  # not one of our libraries
        endif()
        list(FIND RIX_LAYER_ORDER ${dep_layer} dep_rank)
        if(dep_rank GREATER rank)
          list(APPEND errors "${lib} (${layer}) links ${dep} (${dep_layer}), a higher layer")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    list(REMOVE_DUPLICATES errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Upward links between layers:\n  ${text}\n"
                        "Move the shared code down, or the library up (cmake/Layers.cmake).")
  endif()
endfunction()
