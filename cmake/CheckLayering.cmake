# Checks the layer table of the code base: what a folder may include.
#
#   cmake -DSOURCE_DIR=<repository> -DWIDGETS_HEADERS=<QtWidgets include folder> -P CheckLayering.cmake
#
# The targets share one include root, so the linker alone does not hold these rules:
# - every folder of src/ has a rank in the table below (a folder's ui/ is a folder of
#   its own); a file includes headers of its own folder and of lower ranks only, so
#   no two folders include each other and a folder of the same rank (platform and
#   media) is as far out of reach as a higher one;
# - engine folders (every subsystem folder outside ui/ and the ui-only subsystems,
#   and the command-line tool) include no Qt Widgets header;
# - FFmpeg, xcb, PulseAudio and PipeWire headers appear only in src/media and src/platform;
# - the service's folders (src/server/...) include only foundation, media, the wire
#   records and each other, and nothing outside them but apps/ombrix-server includes
#   a service header.
# Every broken rule is listed with its file and header; the script fails when there is one.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "layering: SOURCE_DIR is not set")
endif()

# The rank table, lowest first: one row per rank, the folders of a row side by side.
# A new folder takes the row of what it is (and, if none fits, a new row where what
# it includes lies below it); folders not made yet keep their place here.
set(layer_table
  "foundation"
  "api/records"          # the wire records shared by the desktop client and the service
  "platform media"
  "platform/linux platform/fake"
  "model"
  "api"
  "services"             # toasts, analytics, appearance and theme: what every subsystem may call
  "account"
  "library"
  "capture"              # with the recording source and options it records
  "editor/model"         # the take's settings table and the timelines a render reads
  "render"               # built from a render snapshot; its errors, log and caches
  "render/compose"
  "render/frames"
  "render/pipeline"
  "editor/state"         # the open edit, and the snapshot filled from it
  "recording"
  "export"
  "editor/preview"
  "share"
  "share/transport"
  "share/clients"        # the backends' clients send their files by the transports
  "share/flows"          # the share jobs on the export controller's queue
  "voice/providers"      # the speech clients, their registry and keys
  "voice"
  "agent"
  "settings"
  "settings/workspace"
  "settings/walkthrough"
  "services/ui"          # shared widgets and the floating panel base
  "account/ui"
  "export/ui"            # the platform badge, which the library's share lists show
  "library/ui"
  "capture/ui"
  "recording/ui"
  "share/ui"
  "voice/ui"
  "agent/ui"
  "settings/ui"
  "settings/ui/window"
  "editor/canvas"
  "editor/panels"
  "editor/screen"
  "mainwindow/home"
  "mainwindow"
  "app"                  # the entry, and the one place that wires the stores together
  "app/ui"
  # ombrix-server, apart from the desktop (see server_may_include below)
  "server/config"        # its settings
  "server/http"          # listener, router, requests and replies, the blocking pool
  "server/store server/crypto"
  "server"               # the ServiceContext that every part of the service gets
  "server/auth"
  "server/storage"       # stored objects, signed uploads; the shares and pages build on it
  "server/teams server/edits server/shares server/ai server/x"
  "server/pages"
  "server/backup")       # copies of the database and the stored files

# The folders of src/ outside src/server that the service's folders may include. The
# shared wire records join this list.
set(server_may_include foundation media api/records)

set(rank 0)
set(layer_order "")
foreach(row IN LISTS layer_table)
  string(REPLACE " " ";" row_folders "${row}")
  foreach(folder IN LISTS row_folders)
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(rank_of_${id} ${rank})
  endforeach()
  string(REPLACE " " ", " row_text "${row}")
  list(APPEND layer_order "${row_text}")
  math(EXPR rank "${rank} + 1")
endforeach()

# The rank of a folder relative to src/, or "" when the table has none.
function(rank_of folder out)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  if(DEFINED rank_of_${id})
    set(${out} ${rank_of_${id}} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()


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

# The layer of a file or header path relative to src/ for the rules on outside
# headers: foundation, platform, media, engine or ui.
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


file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
  "${SOURCE_DIR}/apps/*.h" "${SOURCE_DIR}/apps/*.cpp")
list(SORT files)

set(violations "")
set(unranked "")
set(checked 0)
foreach(file ${files})
  set(folder "")
  set(folder_rank "")
  if(file MATCHES "^src/")
    string(REGEX REPLACE "^src/" "" rel "${file}")
    layer_of("${rel}" layer)
    get_filename_component(folder "${rel}" DIRECTORY)
    rank_of("${folder}" folder_rank)
    if(folder_rank STREQUAL "")
      list(APPEND unranked "src/${folder}")
    endif()
  elseif(file MATCHES "^apps/ombrix-cli/" OR file MATCHES "^apps/ombrix-server/")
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
      get_filename_component(to_folder "${target}" DIRECTORY)
      set(from_server FALSE)
      if(file MATCHES "^src/server/")
        set(from_server TRUE)
      endif()
      set(to_server FALSE)
      if(target MATCHES "^server/")
        set(to_server TRUE)
      endif()
      set(server_allowed ${to_server})
      foreach(allowed ${server_may_include})
        if(to_folder STREQUAL allowed OR to_folder MATCHES "^${allowed}/")
          set(server_allowed TRUE)
        endif()
      endforeach()
      if(from_server AND NOT server_allowed)
        set(problem "the service (src/server) includes only ${server_may_include}, the wire records and its own folders, not src/${to_folder}")
      elseif(to_server AND NOT from_server AND NOT file MATCHES "^apps/ombrix-server/")
        set(problem "only src/server and apps/ombrix-server include the service's headers")
      elseif(NOT folder_rank STREQUAL "" AND NOT to_folder STREQUAL folder)
        rank_of("${to_folder}" to_rank)
        if(to_rank STREQUAL "")
          set(problem "src/${to_folder} has no rank in the layer table")
        elseif(NOT to_rank LESS folder_rank)
          set(problem "src/${folder} (rank ${folder_rank}) may include only its own folder and lower ranks, not src/${to_folder} (rank ${to_rank})")
        endif()
      endif()
    else()
      if(header MATCHES "^(libavformat|libavcodec|libavfilter|libavdevice|libavutil|libswscale|libswresample|libpostproc)/"
         OR header MATCHES "^(xcb|pulse|pipewire|spa)/" OR header MATCHES "^X11/")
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
list(REMOVE_DUPLICATES unranked)
foreach(folder IN LISTS unranked)
  list(APPEND violations "${folder}: the folder has no rank in the layer table (cmake/CheckLayering.cmake)")
endforeach()
if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " listing "${violations}")
  string(REPLACE ";" " < " order "${layer_order}")
  message(FATAL_ERROR "layering: ${count} include(s) or folder(s) break the layer table:\n  ${listing}\n"
    "The order, lowest first: ${order}.\n"
    "Move the code to the folder that may use the header, or reach the higher folder through a signal on "
    "AppEvents, a callback or a small interface of the lower folder that the higher one implements.")
endif()
message(STATUS "layering: ${checked} files keep to the layer table")
