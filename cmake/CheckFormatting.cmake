# Checks that every C++ file of the repository is formatted with its .clang-format.
#
#   cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<clang-format> -P CheckFormatting.cmake
#
# Fails listing the files whose formatting differs, with the command that fixes them.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "formatting: SOURCE_DIR is not set")
endif()
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "formatting: clang-format was not found; scripts/install-deps installs it")
endif()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
  "${SOURCE_DIR}/apps/*.h" "${SOURCE_DIR}/apps/*.cpp"
  "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.cpp"
  "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "formatting: no source files found under ${SOURCE_DIR}")
endif()

# --dry-run -Werror names every line that would change; the files are checked in
# batches to keep the command line short.
set(unformatted "")
set(batch "")
set(count 0)
list(LENGTH files total)
foreach(file ${files})
  list(APPEND batch "${file}")
  math(EXPR count "${count} + 1")
  list(LENGTH batch size)
  if(size EQUAL 100 OR count EQUAL total)
    execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror --style=file ${batch}
      WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE diagnostics)
    if(NOT rc EQUAL 0)
      string(REGEX MATCHALL "(^|\n)[^\n:]+:[0-9]+:[0-9]+: (error|warning)" hits "${diagnostics}")
      foreach(hit ${hits})
        string(REGEX REPLACE "^\n" "" hit "${hit}")
        string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning)$" "" name "${hit}")
        list(APPEND unformatted "${name}")
      endforeach()
      if(NOT hits)
        message(FATAL_ERROR "formatting: clang-format failed:\n${diagnostics}")
      endif()
    endif()
    set(batch "")
  endif()
endforeach()

if(unformatted)
  list(REMOVE_DUPLICATES unformatted)
  list(LENGTH unformatted bad)
  string(REPLACE ";" " " names "${unformatted}")
  string(REPLACE ";" "\n  " listing "${unformatted}")
  message(FATAL_ERROR "formatting: ${bad} file(s) differ from the repository's .clang-format:\n  ${listing}\n"
    "Fix them with:\n  clang-format -i ${names}\n(or scripts/format, which formats every C++ file).")
endif()
message(STATUS "formatting: ${total} files keep to .clang-format")
