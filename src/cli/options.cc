#include "options.h"

#include <algorithm>

namespace tagsmith {

namespace {

ParsedArgs reject(std::string message) {
  ParsedArgs r;
  r.outcome = ParseOutcome::rejected;
  r.message = std::move(message);
  return r;
}

}  // namespace

ParsedArgs parseOptions(std::span<const OptionDef> defs,
                        std::span<const std::string_view> args) {
  ParsedArgs r;
  r.values.assign(defs.size(), std::string_view());
  r.every.assign(defs.size(), {});

  size_t k = 0;
  while (k < args.size()) {
    const std::string_view arg = args[k];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option, or a lone "-"
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      if (name.size() == 1) {  // "--" ends the options and is consumed
        ++k;
        break;
      }
      name.remove_prefix(1);
    }
    if (name[0] == '-' || name[0] == '=') return reject("bad option syntax: " + std::string(arg));
    ++k;

    std::string_view value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    auto def = std::find_if(defs.begin(), defs.end(),
                            [name](const OptionDef& d) { return d.name == name; });
    if (def == defs.end()) {
      if (name == "h" || name == "help") {
        ParsedArgs h;
        h.outcome = ParseOutcome::help;
        return h;
      }
      return reject("unknown option: -" + std::string(name));
    }
    if (def->flag) {
      if (hasValue) return reject("option takes no value: -" + std::string(name));
      value = "true";
    } else if (!hasValue) {
      if (k == args.size()) return reject("option needs an argument: -" + std::string(name));
      value = args[k++];
    }
    const size_t index = static_cast<size_t>(def - defs.begin());
    r.values[index] = value;
    r.every[index].push_back(value);
  }
  r.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
  return r;
}

std::string optionListing(std::span<const OptionDef> defs) {
  std::vector<OptionDef> sorted(defs.begin(), defs.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionDef& a, const OptionDef& b) { return a.name < b.name; });
  std::string out;
  for (const OptionDef& s : sorted) {
    out.append("  -").append(s.name).append(s.flag ? "\n" : " string\n");
    out.append("    \t").append(s.help).append("\n");
  }
  return out;
}

std::string parserUsage(std::string_view program, std::span<const OptionDef> defs) {
  std::string out = "Usage of ";
  out.append(program).append(":\n");
  out += optionListing(defs);
  return out;
}

}  // namespace tagsmith
