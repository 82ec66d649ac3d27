// Build step: writes a YAML file's tree as C++, the function FUNC (declared
// in flat_yaml.h) returning it as a span of FlatYamlNode.
//   flat-yaml-source IN OUT FUNC
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <yaml-cpp/exceptions.h>

#include "tw/sim/flat_yaml.h"

// Returns 2 for wrong usage and 1 when reading, parsing or writing fails, so that a build stops
// there.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: flat-yaml-source IN OUT FUNC\n";
    return 2;
  }
  const std::string in = argv[1];
  const std::string out = argv[2];
  std::ifstream input(in, std::ios::binary);
  std::ostringstream content;
  content << input.rdbuf();
  // Catches a file that did not open. An empty one passes, since its failed insertion marks
  // `content`, not `input`.
  if (!input) {
    std::cerr << "cannot read " << in << '\n';
    return 1;
  }
  tw::sim::FlatYamlTree tree;
  try {
    tree = tw::sim::parseFlatYaml(content.str());
  } catch (const YAML::Exception& e) {
    // The parser counts lines and columns from zero, editors from one.
    std::cerr << in << ':' << e.mark.line + 1 << ':' << e.mark.column + 1 << ": " << e.msg << '\n';
    return 1;
  }
  // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  const std::string name = in.substr(in.find_last_of('/') + 1);
  std::ostringstream text;
  text << "// Generated from " << name << "; edit that file instead.\n"
       << "#include \"tw/sim/flat_yaml.h\"\n\n"
       << "namespace tw::sim {\n\nnamespace {\n\n";
  tw::sim::writeFlatYamlSource(tree.nodes, "kTree", text);
  text << "\n}  // namespace\n\n"
       << "std::span<const FlatYamlNode> " << argv[3] << "() { return kTree; }\n\n"
       << "}  // namespace tw::sim\n";
  // Opened only now, so a parse error leaves an earlier output untouched.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text.str();
  if (!file.flush()) {
    std::cerr << "cannot write " << out << '\n';
    return 1;
  }
  return 0;
}
