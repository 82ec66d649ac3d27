# Writes OUT: buildCommit() (tw/sim/version.h), naming the commit of the
# source tree SRC as git GIT sees it. Run at every build; OUT changes, and
# what includes it is built again, only when the commit or its local changes
# do.
set(text "commit unknown (not built from a git checkout)")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse --short=12 HEAD OUTPUT_VARIABLE commit
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND NOT commit STREQUAL "")
    set(text "commit ${commit}")
    # No lock on the index: a build beside the developer's own git commands.
    execute_process(COMMAND ${GIT} --no-optional-locks -C ${SRC} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND text ", with local changes")
    endif()
  endif()
endif()
file(WRITE ${OUT}.tmp
  "// Generated at build time from the source tree's git state.\n"
  "#include \"tw/sim/version.h\"\n\n"
  "namespace tw::sim {\n\n"
  "std::string_view buildCommit() { return \"${text}\"; }\n\n"
  "}  // namespace tw::sim\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
