# Writes the text of IN as a C++ function FUNC returning std::string_view
# into OUT; HEADER declares FUNC.
file(READ ${IN} text)
string(FIND "${text}" ")tw_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string delimiter")
endif()
get_filename_component(source_name ${IN} NAME)
file(WRITE ${OUT}.tmp
  "// Generated from ${source_name}; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace tw::sim {\n\n"
  "std::string_view ${FUNC}() {\n"
  "  return R\"tw_embed(${text})tw_embed\";\n"
  "}\n\n"
  "}  // namespace tw::sim\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
