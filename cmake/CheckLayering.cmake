# Checks the layer table of the code base: what a folder may include.
#
#   cmake -DSOURCE_DIR=<repository> -DWIDGETS_HEADERS=<QtWidgets include folder> -P CheckLayering.cmake
#
# The targets share one include root, so the linker alone does not hold these rules:
# - src/foundation includes only itself (and outside libraries that are not media,
#   X11 or sound libraries);
# - src/platform and src/media include foundation and themselves, never each other
#   nor a subsystem;
# - engine folders (every subsystem folder outside ui/ and the ui-only subsystems,
#   and the command-line tool) include no Qt Widgets header and no widget header of
#   ours;
# - FFmpeg, xcb and PulseAudio headers appear only in src/media and src/platform.
# Every broken rule is listed with its file and header; the script fails when there is one.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "layering: SOURCE_DIR is not set")
endif()

set(ui_only_folders mainwindow editor/canvas editor/screen editor/panels)

# Class headers of Qt Widgets (QWidget, QApplication, ...), read from the installed module.
set(widget_headers "")
if(WIDGETS_HEADERS AND IS_DIRECTORY "${WIDGETS_HEADERS}")
  file(GLOB widget_paths RELATIVE "${WIDGETS_HEADERS}" "${WIDGETS_HEADERS}/Q*")
  foreach(p ${widget_paths})
    if(NOT p MATCHES "\\.h$" AND NOT p MATCHES "^QtWidgets")
      list(APPEND widget_headers "${p}")
    endif()
  endforeach()
endif()

# The layer of a file or header path relative to src/: foundation, platform, media,
# engine or ui.
function(layer_of rel out)
  if(rel MATCHES "^foundation/")
    set(${out} foundation PARENT_SCOPE)
  elseif(rel MATCHES "^platform/")
    set(${out} platform PARENT_SCOPE)
  elseif(rel MATCHES "^media/")
    set(${out} media PARENT_SCOPE)
  elseif(rel MATCHES "(^|/)ui/")
    set(${out} ui PARENT_SCOPE)
  else()
    set(${out} engine PARENT_SCOPE)
    foreach(folder ${ui_only_folders})
      if(rel MATCHES "^${folder}/")
        set(${out} ui PARENT_SCOPE)
      endif()
    endforeach()
  endif()
endfunction()

# Whether a file of layer `from` may include a header of layer `to` (both ours).
function(may_include from to out)
  set(ok FALSE)
  if(from STREQUAL "ui")
    set(ok TRUE)
  elseif(from STREQUAL "engine")
    if(NOT to STREQUAL "ui")
      set(ok TRUE)
    endif()
  elseif(to STREQUAL "foundation" OR to STREQUAL from)
    set(ok TRUE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
  "${SOURCE_DIR}/apps/*.h" "${SOURCE_DIR}/apps/*.cpp")
list(SORT files)

set(violations "")
set(checked 0)
foreach(file ${files})
  if(file MATCHES "^src/")
    string(REGEX REPLACE "^src/" "" rel "${file}")
    layer_of("${rel}" layer)
  elseif(file MATCHES "^apps/ombrix-cli/")
    set(layer engine)
  else()
    set(layer ui)
  endif()
  get_filename_component(dir "${SOURCE_DIR}/${file}" DIRECTORY)
  math(EXPR checked "${checked} + 1")

  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(number 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")

    # Our own header: next to the file, or from the src/ include root.
    set(target "")
    if(EXISTS "${dir}/${header}" AND NOT IS_DIRECTORY "${dir}/${header}")
      file(RELATIVE_PATH target "${SOURCE_DIR}/src" "${dir}/${header}")
    elseif(EXISTS "${SOURCE_DIR}/src/${header}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/src/${header}")
      set(target "${header}")
    endif()

    set(problem "")
    if(target AND NOT target MATCHES "^\\.\\.")
      layer_of("${target}" to)
      may_include("${layer}" "${to}" ok)
      if(NOT ok)
        if(to STREQUAL "ui")
          set(problem "a file of the ${layer} layer includes the widget header ${header}")
        else()
          set(problem "the ${layer} layer may not use the ${to} layer")
        endif()
      endif()
    else()
      if(header MATCHES "^(libavformat|libavcodec|libavfilter|libavdevice|libavutil|libswscale|libswresample|libpostproc)/"
         OR header MATCHES "^(xcb|pulse)/" OR header MATCHES "^X11/")
        if(NOT layer STREQUAL "platform" AND NOT layer STREQUAL "media")
          set(problem "${header} belongs in src/media or src/platform only")
        endif()
      elseif(NOT layer STREQUAL "ui")
        set(widgets FALSE)
        if(header MATCHES "^QtWidgets(/|$)")
          set(widgets TRUE)
        else()
          list(FIND widget_headers "${header}" found)
          if(found GREATER -1)
            set(widgets TRUE)
          endif()
        endif()
        if(widgets)
          set(problem "a file of the ${layer} layer includes the Qt Widgets header ${header} (widgets live in a ui/ folder)")
        endif()
      endif()
    endif()
    if(problem)
      list(APPEND violations "${file}: #include ${header}: ${problem}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "layering: no source files found under ${SOURCE_DIR}")
endif()
if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " listing "${violations}")
  message(FATAL_ERROR "layering: ${count} include(s) break the layer table "
    "(foundation < platform, media < engine folders < ui/ folders):\n  ${listing}\n"
    "Move the code to the layer that may use the header, or reach it through an interface of the lower layer.")
endif()
message(STATUS "layering: ${checked} files keep to the layer table")
