/*
 * Generates a man-page section and bash or zsh completion scripts from the CLI11 command tree
 * itself. collect walks the app depth-first into a flat list of Command records: the program first
 * with an empty path, then each visible subcommand under its space-joined path. Each writer works
 * only from that list. Value kinds (chip, file, text) are inferred from descriptions and option
 * names. At completion time the scripts ask "brenvo-cli chips names" for chip names.
 */
#include "cli/cli_reference.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace brenvo::cli {
namespace {

// What the shell can offer for an option's value or a positional argument.
enum class ValueKind { None, Chip, File, Text };

// One option or positional in the form the writers need: a positional has no names, and a flag has
// no valueName.
struct Arg {
    std::vector<std::string> names;  // "-i", "--input"; empty for a positional
    std::string positional;          // the positional's name
    std::string valueName;           // TEXT, INT, ... ; empty for a flag
    std::string description;
    ValueKind kind = ValueKind::None;
    bool required = false;
};

// One command at its path; subcommands holds only the visible ones.
struct Command {
    std::string path;  // "chips search"; empty for the program itself
    std::string description;
    std::vector<const CLI::App*> subcommands;
    std::vector<Arg> args;  // options first, then positionals in their order
};

std::string lower(std::string s) {
    // The cast through unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The kind follows the words the description uses (and the usual names of
// file options), so a new option needs nothing more to complete well.
ValueKind kindOf(const Arg& a, bool takesValue) {
    // A flag takes no value, so there is nothing to complete.
    if (!takesValue) return ValueKind::None;
    const std::string d = lower(a.description);
    // "Chip name ...", "Part of a chip name ...", but not "Maker's short name, where makers share a chip name".
    const size_t chip = d.find("chip name");
    // The phrase counts only before the first comma, semicolon or bracket; when there is none,
    // find_first_of gives npos and any occurrence counts. So "Part of a chip name (spaces are
    // ignored)" is Chip, but "short name, where makers share a chip name" is not.
    if (chip != std::string::npos && chip < d.find_first_of(",;(")) return ValueKind::Chip;
    const bool inOut = std::any_of(a.names.begin(), a.names.end(),
                                   [](const std::string& n) { return n == "--input" || n == "--output"; });
    // --input and --output, or any description that mentions a file such as "Write every packet to
    // FILE", complete as files; everything else is free text.
    if (inOut || d.find("file") != std::string::npos) return ValueKind::File;
    return ValueKind::Text;
}

// Named options carry their -x and --xxx forms; an option with neither is a positional and takes
// its own name instead.
Arg argOf(const CLI::Option& o) {
    Arg a;
    for (const auto& s : o.get_snames()) a.names.push_back("-" + s);
    for (const auto& l : o.get_lnames()) a.names.push_back("--" + l);
    if (a.names.empty()) a.positional = o.get_name(true);
    // Flags expect at most zero values; anything else takes a value.
    const bool takesValue = o.get_expected_max() != 0;
    if (takesValue) {
        // "INT:INT in [0 - 8]" shows as INT; the range is in the description.
        std::string type = o.get_type_name();
        a.valueName = type.substr(0, type.find(':'));
        if (a.valueName.empty()) a.valueName = "VALUE";
    }
    a.description = o.get_description();
    // Positionals always count as taking a value, whatever CLI11 reports for them.
    a.kind = kindOf(a, takesValue || !a.positional.empty());
    a.required = o.get_required();
    return a;
}

// Adds named options first, leaving out the help option that every writer adds itself, then
// positionals in declaration order. It then recurses into each visible subcommand with the path
// extended, as "" to "chips" to "chips search".
void collect(const CLI::App& app, const std::string& path, std::vector<Command>& out) {
    Command c;
    c.path = path;
    c.description = app.get_description();
    const CLI::Option* help = app.get_help_ptr();
    for (const CLI::Option* o : app.get_options())
        if (o != help && o->nonpositional()) c.args.push_back(argOf(*o));
    for (const CLI::Option* o : app.get_options())
        if (!o->nonpositional() && o->get_positional()) c.args.push_back(argOf(*o));
    // An empty group is CLI11's mark of a hidden subcommand.
    c.subcommands = app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); });
    out.push_back(c);
    for (const CLI::App* s : c.subcommands) collect(*s, path.empty() ? s->get_name() : path + " " + s->get_name(), out);
}

std::vector<Command> commandsOf(const CLI::App& app) {
    std::vector<Command> all;
    collect(app, "", all);
    return all;
}

// ---- man page -------------------------------------------------------------------------

std::string roff(const std::string& text) {
    // Escapes text for troff. A '.' or ''' at the start of a line gets a leading \& so it is not
    // read as a request, and a backslash becomes \e. '-' becomes \-, so "--json" is written as
    // \-\-json.
    std::string out;
    bool lineStart = true;
    for (char ch : text) {
        if (lineStart && (ch == '.' || ch == '\'')) out += "\\&";
        lineStart = ch == '\n';
        if (ch == '\\') out += "\\e";
        else if (ch == '-') out += "\\-";
        else out += ch;
    }
    return out;
}

// Writes one .SS subsection per command, skipping the program itself. Each holds a synopsis (the
// path, COMMAND when there are subcommands, [ options ] when there is any named option, and each
// positional, bare if required and bracketed if not), then the description, the subcommand list
// and a .TP entry per argument.
void writeMan(const std::vector<Command>& commands, std::ostream& out) {
    for (const Command& c : commands) {
        if (c.path.empty()) continue;
        out << ".SS \"" << roff(c.path) << "\"\n";
        out << ".B brenvo\\-cli " << roff(c.path) << "\n";
        if (!c.subcommands.empty()) out << ".I COMMAND\n";
        bool anyOption = std::any_of(c.args.begin(), c.args.end(), [](const Arg& a) { return !a.names.empty(); });
        if (anyOption) out << ".RI [ options ]\n";
        for (const Arg& a : c.args)
            if (!a.positional.empty()) out << (a.required ? ".I " : ".RI [ ") << roff(a.positional) << (a.required ? "\n" : " ]\n");
        out << ".PP\n" << roff(c.description) << ".\n";
        if (!c.subcommands.empty()) {
            out << "Its commands:";
            for (size_t i = 0; i < c.subcommands.size(); ++i)
                out << (i ? ", " : " ") << "\\fB" << roff(c.subcommands[i]->get_name()) << "\\fR";
            out << ".\n";
        }
        for (const Arg& a : c.args) {
            out << ".TP\n";
            if (a.names.empty()) {
                out << "\\fI" << roff(a.positional) << "\\fR";
            } else {
                for (size_t i = 0; i < a.names.size(); ++i) out << (i ? ", " : "") << "\\fB" << roff(a.names[i]) << "\\fR";
                if (!a.valueName.empty()) out << " \\fI" << roff(a.valueName) << "\\fR";
            }
            // " (required)" is added only for named options; positionals show it in the synopsis
            // instead.
            out << "\n" << roff(a.description) << (a.required && !a.names.empty() ? " (required)" : "") << "\n";
        }
    }
}

// ---- bash -----------------------------------------------------------------------------

std::string joinNames(const Command& c, bool withSubcommands) {
    // Each subcommand is put in front, so they come out in reverse order ahead of -h --help and
    // the option names; compgen does not care about order.
    std::string words = "-h --help";
    for (const Arg& a : c.args)
        for (const auto& n : a.names) words += " " + n;
    if (withSubcommands)
        for (const CLI::App* s : c.subcommands) words = s->get_name() + " " + words;
    return words;
}

// None gives the empty string, which the scripts read as "takes no value".
const char* kindWord(ValueKind k) {
    switch (k) {
        case ValueKind::Chip: return "chip";
        case ValueKind::File: return "file";
        case ValueKind::Text: return "text";
        case ValueKind::None: break;
    }
    return "";
}

// Bakes the command tree into three shell case functions keyed by path and word, then appends the
// fixed completion function that uses them.
void writeBash(const std::vector<Command>& commands, std::ostream& out) {
    out << "# bash completion for brenvo-cli, written by brenvo-cli from its own command definitions.\n\n";
    out << "# _brenvo_cli_next PATH WORD: r = the command path WORD leads to, empty when WORD is no command\n";
    out << "_brenvo_cli_next() {\n    case \"$1|$2\" in\n";
    // One case per parent and subcommand: the path "chips" with the word "search" leads to "chips
    // search".
    for (const Command& c : commands)
        for (const CLI::App* s : c.subcommands) {
            std::string next = c.path.empty() ? s->get_name() : c.path + " " + s->get_name();
            out << "        \"" << c.path << "|" << s->get_name() << "\") r=\"" << next << "\" ;;\n";
        }
    out << "        *) r= ;;\n    esac\n}\n\n";
    out << "# _brenvo_cli_words PATH: r = its subcommands and options\n";
    out << "_brenvo_cli_words() {\n    case \"$1\" in\n";
    for (const Command& c : commands) out << "        \"" << c.path << "\") r=\"" << joinNames(c, true) << "\" ;;\n";
    out << "        *) r= ;;\n    esac\n}\n\n";
    out << "# _brenvo_cli_kind PATH OPTION|POSITION: r = chip, file or text for what takes a value, else empty\n";
    out << "_brenvo_cli_kind() {\n    case \"$1|$2\" in\n";
    for (const Command& c : commands) {
        // position counts every positional of the command, including ones that take no value. The
        // numbers therefore match the script's count of non-command words, which it looks up as
        // position + 1.
        int position = 0;
        for (const Arg& a : c.args) {
            if (a.names.empty()) ++position;
            if (a.kind == ValueKind::None) continue;
            if (a.names.empty()) out << "        \"" << c.path << "|" << position << "\") r=" << kindWord(a.kind) << " ;;\n";
            for (const auto& n : a.names) out << "        \"" << c.path << "|" << n << "\") r=" << kindWord(a.kind) << " ;;\n";
        }
    }
    out << "        *) r= ;;\n    esac\n}\n\n";
    // The script walks the words before the cursor. A subcommand word moves the path on and resets
    // the position, an option that takes a value makes the next word skipped, and any other word
    // counts as a positional. At the cursor it completes an option's value, option names when the
    // word starts with '-', or the next positional. For chip values it drops everything up to the
    // last '@' or ':', because readline completes only after those word breaks.
    out << R"sh(_brenvo_cli() {
    local cur prev words cword split
    _init_completion -s -n @: || return
    local path="" r i w position=0 value_of=""
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        if [[ -n $value_of ]]; then value_of=""; continue; fi
        if [[ $w == -* ]]; then
            if [[ $w != *=* ]]; then _brenvo_cli_kind "$path" "$w"; [[ -n $r ]] && value_of=$w; fi
            continue
        fi
        _brenvo_cli_next "$path" "$w"
        if [[ -n $r ]]; then path=$r; position=0; else ((position++)); fi
    done
    local kind=""
    if [[ $split == true || -n $value_of ]]; then
        _brenvo_cli_kind "$path" "$prev"; kind=$r
        [[ -z $kind ]] && return
    elif [[ $cur == -* ]]; then
        _brenvo_cli_words "$path"
        mapfile -t COMPREPLY < <(compgen -W "$r" -- "$cur" | grep '^-')
        return
    else
        _brenvo_cli_kind "$path" $((position + 1)); kind=$r
    fi
    case $kind in
        chip)
            mapfile -t COMPREPLY < <(command brenvo-cli chips names "$cur" 2>/dev/null)
            # Readline replaces only what follows the last word break ('@' and ':' are ones).
            local pre
            for pre in @ :; do
                if [[ $cur == *"$pre"* && $COMP_WORDBREAKS == *"$pre"* ]]; then
                    local lead=${cur%"${cur##*"$pre"}"}
                    COMPREPLY=("${COMPREPLY[@]#"$lead"}")
                fi
            done ;;
        file) _filedir ;;
        text) ;;
        *)
            _brenvo_cli_words "$path"
            local subs=() x
            for x in $r; do [[ $x != -* ]] && subs+=("$x"); done
            mapfile -t COMPREPLY < <(compgen -W "${subs[*]}" -- "$cur") ;;
    esac
} &&
    complete -F _brenvo_cli brenvo-cli
)sh";
}

// ---- zsh ------------------------------------------------------------------------------

// Inside a single-quoted _arguments item.
std::string zshSpecText(const std::string& s) {
    // The text sits inside a single-quoted _arguments spec. A quote closes the string, adds an
    // escaped quote and reopens it. Brackets, colons and backslashes are backslash-escaped because
    // _arguments gives them a meaning.
    std::string out;
    for (char ch : s) {
        if (ch == '\'') out += "'\\''";
        else if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out += std::string("\\") + ch;
        else out += ch;
    }
    return out;
}

// Chip values call the generated _brenvo_cli_chips function, and the lone space used for text
// offers no completion.
std::string zshAction(ValueKind k) {
    switch (k) {
        case ValueKind::Chip: return "_brenvo_cli_chips";
        case ValueKind::File: return "_files";
        default: return " ";
    }
}

// The generated function finds the deepest subcommand among the words before the cursor. It then
// drops the words before that subcommand, so _arguments sees the command's own arguments as if
// they were the whole line. A command with subcommands offers them by name and description; a leaf
// command gets one _arguments spec per option and positional.
void writeZsh(const std::vector<Command>& commands, std::ostream& out) {
    out << "#compdef brenvo-cli\n";
    out << "# zsh completion for brenvo-cli, written by brenvo-cli from its own command definitions.\n\n";
    out << R"sh(_brenvo_cli_chips() {
    local -a names
    names=(${(f)"$(_call_program chips brenvo-cli chips names ${(q)PREFIX} 2>/dev/null)"})
    compadd -a names
}

_brenvo_cli() {
    local p="" w
    local -i i start=1
    for ((i = 2; i < CURRENT; i++)); do
        w=${words[i]}
        case "$p|$w" in
)sh";
    for (const Command& c : commands)
        for (const CLI::App* s : c.subcommands) {
            std::string next = c.path.empty() ? s->get_name() : c.path + " " + s->get_name();
            // start records where the last subcommand word stood; the words from there on become
            // the new line.
            out << "            \"" << c.path << "|" << s->get_name() << "\") p=\"" << next << "\"; start=i ;;\n";
        }
    out << R"sh(        esac
    done
    if ((start > 1)); then
        words=("${(@)words[start,-1]}")
        ((CURRENT -= start - 1))
    fi
    case $p in
)sh";
    for (const Command& c : commands) {
        out << "        \"" << c.path << "\")\n";
        if (!c.subcommands.empty()) {
            out << "            local -a commands=(\n";
            for (const CLI::App* s : c.subcommands)
                out << "                '" << zshSpecText(s->get_name()) << ":" << zshSpecText(s->get_description()) << "'\n";
            out << "            )\n";
            out << "            _arguments '(- *)'{-h,--help}'[Print help]' '1: :{_describe -t commands command commands}' '*:: :'\n";
            out << "            ;;\n";
            continue;
        }
        out << "            _arguments -s \\\n                '(- *)'{-h,--help}'[Print help]'";
        int position = 0;
        for (const Arg& a : c.args) {
            const std::string desc = zshSpecText(a.description);
            if (a.names.empty()) {
                // Required positionals use "N:", optional ones "N::".
                out << " \\\n                '" << ++position << (a.required ? ":" : "::") << zshSpecText(a.positional) << ":"
                    << zshAction(a.kind) << "'";
                continue;
            }
            std::string group = "(";
            // When an option has several names, each spec carries an exclusion group of all of
            // them, so -i and --input are not offered together.
            for (size_t i = 0; i < a.names.size(); ++i) group += (i ? " " : "") + a.names[i];
            group += ")";
            for (const auto& n : a.names) {
                out << " \\\n                '" << (a.names.size() > 1 ? group : "") << n;
                if (a.kind != ValueKind::None)
                    out << (n.size() > 2 ? "=" : "") << "[" << desc << "]:" << zshSpecText(lower(a.valueName)) << ":"
                        << zshAction(a.kind) << "'";
                else
                    out << "[" << desc << "]'";
            }
        }
        out << "\n            ;;\n";
    }
    out << "    esac\n}\n\n_brenvo_cli \"$@\"\n";
}

}  // namespace

// Returns false for any kind other than man, bash or zsh; otherwise it returns whether the stream
// is still good after writing.
bool writeCliReference(const CLI::App& app, std::string_view kind, std::ostream& out) {
    const auto commands = commandsOf(app);
    if (kind == "man") writeMan(commands, out);
    else if (kind == "bash") writeBash(commands, out);
    else if (kind == "zsh") writeZsh(commands, out);
    else return false;
    return bool(out);
}

}  // namespace brenvo::cli
