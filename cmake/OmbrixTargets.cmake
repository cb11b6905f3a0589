# Shared compile settings and the helpers that product, test and benchmark targets use.

include("${CMAKE_CURRENT_LIST_DIR}/UnityAlone.cmake")

# Keeps the sources named in OMBRIX_UNITY_ALONE out of <target>'s unity batches.
function(ombrix_unity_exclusions target sources)
  foreach(source ${sources})
    get_filename_component(base "${source}" NAME)
    if(base IN_LIST OMBRIX_UNITY_ALONE)
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(ombrix_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    -Wnon-virtual-dtor -Wno-missing-field-initializers)
  if(OMBRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Precompiled Qt headers, shared by every target of one kind.
function(ombrix_precompile_qt target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QHash> <QtCore/QList> <QtCore/QJsonObject> <QtCore/QJsonArray>
    <QtCore/QJsonDocument> <QtCore/QDateTime> <QtCore/QUuid> <QtCore/QDir>
    <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QLoggingCategory> <QtCore/QPointer>
    <memory> <optional> <vector> <functional> <string>)
endfunction()

# Unity batches stay small so that touching one file recompiles a few beside it, not
# dozens. A file that cannot share a batch is named in cmake/UnityAlone.cmake.
#
# With OMBRIX_SHARED_LIBS the libraries are shared objects: touching one file relinks
# its library alone, since the executables do not relink when a library they load
# changes (CMAKE_LINK_DEPENDS_NO_SHARED). They are built with
# -fno-semantic-interposition, so calls inside a library still inline as they do in a
# static one.
function(ombrix_library name)
  if(OMBRIX_SHARED_LIBS)
    add_library(${name} SHARED)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-semantic-interposition>)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib"
      INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${name} LIBRARY DESTINATION lib/ombrix)
  else()
    add_library(${name} STATIC)
  endif()
  ombrix_set_warnings(${name})
  ombrix_precompile_qt(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${OMBRIX_UNITY} UNITY_BUILD_BATCH_SIZE 4)
  # Inside a batch every file is an included one, so GCC takes a coroutine frame that
  # holds a file-local type for a header's entity with internal linkage.
  if(OMBRIX_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS
    OMBRIX_VERSION="${PROJECT_VERSION}")
endfunction()

# The tests' own sources are mostly templates of gtest and of our JSON codecs: full
# debug information and -O2 double what they cost to compile, and a test's failure
# still points at its file and line with line tables alone. The code under test keeps
# the build type's flags. OMBRIX_TEST_FULL_DEBUG_INFO gives the tests full ones for a
# debugger session.
function(ombrix_test_compile_options target)
  if(NOT OMBRIX_TEST_FULL_DEBUG_INFO AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo"
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT OMBRIX_SANITIZE)
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
endfunction()

# ombrix_add_test(<subsystem> SOURCES ... [LIBS ...] [WIDGETS])
#
# One test executable per subsystem. A test's CTest label follows its suite name:
# suites starting with "Integration" need the real X display, sound server and
# keyring of the test harness, which they share: they run one at a time (the
# pointer, the stacking order, the monitors and the default sink are the whole
# session's); "Ui" suites run widgets offscreen; "Media" suites
# encode and decode generated media; everything else is "unit".
function(ombrix_add_test name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;LIBS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  ombrix_set_warnings(${target})
  ombrix_test_compile_options(${target})
  target_link_libraries(${target} PRIVATE ombrix_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(ARG_WIDGETS)
    target_link_libraries(${target} PRIVATE ombrix_test_main_widgets)
  else()
    target_link_libraries(${target} PRIVATE ombrix_test_main_gui)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}.")
  gtest_discover_tests(${target} ${common} TEST_FILTER "Integration*"
    PROPERTIES LABELS integration ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK desktop TIMEOUT 300)
  gtest_discover_tests(${target} ${common} TEST_FILTER "Ui*"
    PROPERTIES LABELS ui ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  gtest_discover_tests(${target} ${common} TEST_FILTER "Media*"
    PROPERTIES LABELS media ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  gtest_discover_tests(${target} ${common} TEST_FILTER "-Integration*:Ui*:Media*"
    PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()

# ombrix_add_benchmark(<name> SOURCES ... [LIBS ...])
function(ombrix_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  ombrix_set_warnings(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# Adds the sources of the calling folder to <target>. A ui/ subfolder beside it goes
# to ombrix_ui. Folders list their files by glob so that parallel work on different
# subsystems never touches a shared list.
function(ombrix_add_folder target)
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(sources)
    ombrix_unity_exclusions(${target} "${sources}")
    target_sources(${target} PRIVATE ${sources})
    ombrix_track_autogen_inputs(${target} "${sources}")
  endif()
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/ui")
    file(GLOB ui_sources CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h")
    if(ui_sources)
      ombrix_unity_exclusions(ombrix_ui "${ui_sources}")
      target_sources(ombrix_ui PRIVATE ${ui_sources})
      ombrix_track_autogen_inputs(ombrix_ui "${ui_sources}")
    endif()
  endif()
endfunction()

# moc only rescans when a file it already knows changes, so a header added to a
# globbed folder would be missed in an existing build tree. When a folder's list of
# files differs from the last configure, the target's autogen stamp is dropped so
# that moc runs again.
function(ombrix_track_autogen_inputs target files)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${target}_${rel}" stem)
  set(list_file "${CMAKE_BINARY_DIR}/autogen-inputs/${stem}.txt")
  string(REPLACE ";" "\n" content "${files}")
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL "${content}")
    file(WRITE "${list_file}" "${content}")
    get_target_property(binary_dir ${target} BINARY_DIR)
    file(REMOVE "${binary_dir}/${target}_autogen/timestamp")
  endif()
endfunction()
