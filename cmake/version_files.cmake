# Writes the version files of a build: the header tolvane_version.h, and the
# range splitter and the hunt's report with their version filled in.  Run by cmake -P at every build
# with VERSION (the project version), SOURCE_DIR and OUTPUT_DIR; each file is
# rewritten only when its text changes, so that nothing is rebuilt for a
# build of the same commit.
find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0)
    set(commit "")
  endif()
endif()
if(commit STREQUAL "")
  set(version_text "${VERSION}")
  set(commit_or_unknown "unknown")
else()
  set(version_text "${VERSION} (commit ${commit})")
  set(commit_or_unknown "${commit}")
endif()

function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

write_if_changed(${OUTPUT_DIR}/tolvane_version.h
"// Generated at build time from the project version and the git commit.
#pragma once
#define TOLVANE_VERSION \"${VERSION}\"
#define TOLVANE_COMMIT \"${commit_or_unknown}\"
#define TOLVANE_VERSION_TEXT \"${version_text}\"
")

# The companion scripts, with the version filled in.
foreach(tool split-range report)
  file(READ ${SOURCE_DIR}/scripts/${tool} script)
  string(REPLACE "@TOLVANE_VERSION@" "${version_text}" script "${script}")
  write_if_changed(${OUTPUT_DIR}/tolvane-${tool} "${script}")
  file(CHMOD ${OUTPUT_DIR}/tolvane-${tool}
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
endforeach()
