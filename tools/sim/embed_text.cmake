# Writes the text of IN as a C++ string constant into OUT.
file(READ ${IN} text)
string(FIND "${text}" ")tw_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string delimiter")
endif()
file(WRITE ${OUT}.tmp
  "// Generated from default_scenario.yaml; edit that file instead.\n"
  "#include \"tw/sim/scenario.h\"\n\n"
  "namespace tw::sim {\n\n"
  "std::string_view defaultScenarioText() {\n"
  "  return R\"tw_embed(${text})tw_embed\";\n"
  "}\n\n"
  "}  // namespace tw::sim\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
