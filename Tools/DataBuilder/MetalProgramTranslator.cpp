/*
 * Turns one GLSL ES source that holds both shader stages into two GLSL texts with explicit
 * locations, bindings and constant offsets, and records each stage's constants, textures and
 * vertex channels. For each stage, Preprocess resolves the directives and macros, then a
 * StageTranslator walks the tokens once, collecting global declarations apart from the rest of the
 * text and joining them at the end. The vertex stage must be translated first, because it fills
 * the table of varying locations that the fragment stage reads. Failures come back as false with a
 * reason in the error string. A finished stage can then be packed into a byte blob.
 */
#include "Tools/DataBuilder/MetalProgramTranslator.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

// Names the buffer block that ConstantBlock writes into the translated source.
const char kMetalConstantBufferName[] = "VirelConstants";

namespace
{
// Maps a macro's name to its replacement text, kept unexpanded until the macro is used.
typedef std::map<std::string, std::string> Macros;

bool IsIdentifierStart(char c)
{
    // The cast matters: a plain char may be negative, and isalpha is undefined for negative values
    // other than EOF.
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool IsIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Text of nothing but white space gives an empty string: begin reaches end, and the second loop
// then has nothing to take.
std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
        --end;
    return text.substr(begin, end - begin);
}

// ---- Tokens: identifiers, numbers, punctuation, and the space and comments between them.
struct Token
{
    enum Kind
    {
        kIdentifier,
        kNumber,
        kPunctuation,
        // Comments count as space too, so macro expansion and declaration reading pass over the
        // words inside them.
        kSpace
    } kind;
    std::string text;
};

// Splits the text without losing a character: the tokens' texts joined in order give the input
// back, which ExpandMacros and Rewrite rely on. Each branch moves at forward by at least one, so
// the loop ends.
std::vector<Token> Tokenize(const std::string& text)
{
    std::vector<Token> tokens;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t start = at;
        const char c = text[at];
        Token::Kind kind = Token::kPunctuation;
        if (IsIdentifierStart(c))
        {
            kind = Token::kIdentifier;
            while (at < text.size() && IsIdentifierChar(text[at]))
                ++at;
        }
        else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
                 (c == '.' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0))
        {
            kind = Token::kNumber;
            // A sign belongs to the number just after an e, so 1.5e-3 is one token while 1-3 is
            // three. The look back at text[at - 1] stays inside the text, because the first
            // character is a digit or a point and passes an earlier test.
            while (at < text.size() &&
                   (IsIdentifierChar(text[at]) || text[at] == '.' ||
                    ((text[at] == '+' || text[at] == '-') && (text[at - 1] == 'e' || text[at - 1] == 'E'))))
                ++at;
        }
        else if (std::isspace(static_cast<unsigned char>(c)) != 0)
        {
            kind = Token::kSpace;
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0)
                ++at;
        }
        else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/')
        {
            kind = Token::kSpace;
            // The newline is left for the next token, so the comment still ends where it did when
            // the text is joined again.
            while (at < text.size() && text[at] != '\n')
                ++at;
        }
        else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*')
        {
            kind = Token::kSpace;
            const size_t close = text.find("*/", at + 2);
            // A block comment that is not closed runs to the end of the text.
            at = close == std::string::npos ? text.size() : close + 2;
        }
        else
        {
            static const char* const kPairs[] = {
                "&&", "||", "==", "!=", "<=", ">=", "++", "--", "+=", "-=", "*=", "/="};
            // One character is taken unless a pair matches. At the end of the text compare sees a
            // single character, which equals no pair. ConditionParser needs the pairs whole, as it
            // matches "&&" or "<=" against one token.
            at += 1;
            for (const char* pair : kPairs)
                if (text.compare(start, 2, pair) == 0)
                    at = start + 2;
        }
        tokens.push_back(Token{kind, text.substr(start, at - start)});
    }
    return tokens;
}

// ---- The preprocessor of one stage.
class ConditionParser
{
public:
    // Recursive descent over the tokens of one #if or #elif line, from the loosest binding to the
    // tightest: Or, And, Comparison, Unary. Space and comments are dropped here so that the rules
    // can match neighbouring tokens directly.
    ConditionParser(const std::string& text, const Macros& macros) : m_Macros(macros)
    {
        for (Token& token : Tokenize(text))
            if (token.kind != Token::kSpace)
                m_Tokens.push_back(std::move(token));
    }
    // Succeeds when the whole condition was used up: "1 2" reads 1 and leaves a token, so it is
    // false. Arithmetic such as "A + 1" has no rule and fails the same way. The position is not
    // rewound, so a parser serves one call.
    bool Evaluate(long& value)
    {
        value = Or();
        return !m_Failed && m_At == m_Tokens.size();
    }

private:
    // Steps past the token when it matches and otherwise leaves the position alone, so callers can
    // try one operator after another.
    bool Accept(const char* text)
    {
        if (m_At < m_Tokens.size() && m_Tokens[m_At].text == text)
        {
            ++m_At;
            return true;
        }
        return false;
    }
    long Or()
    {
        // The right operand is read before the value so far is tested. In the other order "1 ||
        // defined(A)" would short-circuit, leave the tokens of defined(A) unread and make Evaluate
        // fail.
        long value = And();
        while (Accept("||"))
            value = (And() != 0 || value != 0) ? 1 : 0;
        return value;
    }
    long And()
    {
        // As in Or, the right side comes first so that its tokens are consumed even when the left
        // side is already 0.
        long value = Comparison();
        while (Accept("&&"))
            value = (Comparison() != 0 && value != 0) ? 1 : 0;
        return value;
    }
    long Comparison()
    {
        // Equality and ordering share one level and group from the left: "3 > 2 == 1" becomes 1 ==
        // 1, which is 1.
        long value = Unary();
        for (;;)
        {
            if (Accept("=="))
                value = value == Unary();
            else if (Accept("!="))
                value = value != Unary();
            else if (Accept("<="))
                value = value <= Unary();
            else if (Accept(">="))
                value = value >= Unary();
            else if (Accept("<"))
                value = value < Unary();
            else if (Accept(">"))
                value = value > Unary();
            else
                return value;
        }
    }
    long Unary()
    {
        // Negation takes just the next operand, so "!A == 0" means (!A) == 0.
        if (Accept("!"))
            return Unary() == 0 ? 1 : 0;
        if (Accept("("))
        {
            const long value = Or();
            if (!Accept(")"))
                m_Failed = true;
            return value;
        }
        // The tokens ran out where an operand was due, as in an empty condition or "A &&".
        if (m_At >= m_Tokens.size())
        {
            m_Failed = true;
            return 0;
        }
        const Token& token = m_Tokens[m_At++];
        // Handled ahead of the macro lookup below, because the operand must be taken as a name and
        // not as its value. Both "defined A" and "defined(A)" are read.
        if (token.text == "defined")
        {
            const bool parenthesised = Accept("(");
            if (m_At >= m_Tokens.size() || m_Tokens[m_At].kind != Token::kIdentifier)
            {
                m_Failed = true;
                return 0;
            }
            const long value = m_Macros.count(m_Tokens[m_At++].text) != 0 ? 1 : 0;
            if (parenthesised && !Accept(")"))
                m_Failed = true;
            return value;
        }
        // Base 0 accepts decimal, hexadecimal and octal, and strtol stops at a suffix, so 300L
        // reads as 300.
        if (token.kind == Token::kNumber)
            return std::strtol(token.text.c_str(), nullptr, 0);
        if (token.kind == Token::kIdentifier)
        {
            // An undefined name counts as 0, as in the C preprocessor. A macro's text is read as a
            // number, so one defined with no text is also 0.
            const Macros::const_iterator found = m_Macros.find(token.text);
            return found != m_Macros.end() ? std::strtol(found->second.c_str(), nullptr, 0) : 0;
        }
        m_Failed = true;
        return 0;
    }

    // Held by reference, so the parser must not outlive the table; Preprocess uses it as a
    // temporary within one expression.
    const Macros& m_Macros;
    std::vector<Token> m_Tokens;
    size_t m_At = 0;
    bool m_Failed = false;
};

// Replaces whole identifiers, so a macro A leaves AB alone, and expands each replacement in turn.
// The depth limit ends recursion for a macro that names itself: with A defined as A, the calls at
// depths 0 to 8 expand it and the one at depth 9 writes it out as it stands.
std::string ExpandMacros(const std::string& line, const Macros& macros, int depth = 0)
{
    std::string out;
    for (const Token& token : Tokenize(line))
    {
        const Macros::const_iterator found = token.kind == Token::kIdentifier ? macros.find(token.text) : macros.end();
        if (found == macros.end() || depth > 8)
            out += token.text;
        else
            out += ExpandMacros(found->second, macros, depth + 1);
    }
    return out;
}

// The stage's text with its directives applied; false with the reason on a directive it lacks.
bool Preprocess(const std::string& code, const char* stage, std::string& out, std::string& error)
{
    Macros macros;
    // The stage's own macro is what picks its half of the shared source, through tests such as
    // #ifdef VERTEX.
    macros[stage] = "1";
    // What differs on this device from OpenGL ES, such as clip depth running 0 to 1 (reversed).
    macros["VIREL_METAL"] = "1";
    // The state of one open #if; the vector below stacks them, innermost last.
    struct Branch
    {
        // Whether the code around this #if was active. When it was not, no branch inside can
        // become active, whatever its condition says.
        bool parentActive;
        bool taken; // some branch of this #if was active
        bool active;
    };
    std::vector<Branch> branches;
    bool active = true;
    size_t at = 0;
    int lineNumber = 0;
    while (at < code.size())
    {
        size_t end = code.find('\n', at);
        // The last line may lack a newline; at then lands past the end of the text and the loop
        // stops.
        if (end == std::string::npos)
            end = code.size();
        std::string line = code.substr(at, end - at);
        at = end + 1;
        // Counts lines of the input, not of the output, which lacks directives and skipped lines;
        // error messages therefore point into the original source.
        ++lineNumber;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] != '#')
        {
            if (active)
                out += ExpandMacros(line, macros) + "\n";
            continue;
        }
        // Trimmed again so that space between the # and the directive's name is allowed.
        std::string directive = Trim(trimmed.substr(1));
        size_t nameEnd = 0;
        while (nameEnd < directive.size() && IsIdentifierChar(directive[nameEnd]))
            ++nameEnd;
        const std::string name = directive.substr(0, nameEnd);
        const std::string rest = Trim(directive.substr(nameEnd));
        const std::string where = " (line " + std::to_string(lineNumber) + ")";
        if (name == "if" || name == "ifdef" || name == "ifndef")
        {
            long value = 0;
            if (name == "if")
            {
                // A condition inside skipped code is not parsed, so one this parser cannot read
                // does no harm there; value stays 0.
                if (active && !ConditionParser(rest, macros).Evaluate(value))
                {
                    error = "the condition '" + rest + "' cannot be read" + where;
                    return false;
                }
            }
            else
                value = (macros.count(rest) != 0) == (name == "ifdef") ? 1 : 0;
            // Must come before active is overwritten, since the first member saves the surrounding
            // state that #endif brings back.
            branches.push_back(Branch{active, active && value != 0, active && value != 0});
            active = branches.back().active;
        }
        else if (name == "elif" || name == "else")
        {
            if (branches.empty())
            {
                error = "#" + name + " without #if" + where;
                return false;
            }
            Branch& branch = branches.back();
            long value = 1;
            // The condition is parsed only if this branch could still be chosen. Otherwise value
            // keeps its 1, and the test of parentActive and taken below still turns the branch
            // off.
            if (name == "elif" && branch.parentActive && !branch.taken &&
                !ConditionParser(rest, macros).Evaluate(value))
            {
                error = "the condition '" + rest + "' cannot be read" + where;
                return false;
            }
            // For #if 0, #elif 1, #else: the #elif finds taken false and becomes active, taken
            // turns true on the next line, and the #else then stays off. Updating taken first
            // would switch off the branch just chosen.
            branch.active = branch.parentActive && !branch.taken && value != 0;
            branch.taken = branch.taken || branch.active;
            active = branch.active;
        }
        else if (name == "endif")
        {
            if (branches.empty())
            {
                error = "#endif without #if" + where;
                return false;
            }
            // Back to the state before the matching #if, which may itself be inactive.
            active = branches.back().parentActive;
            branches.pop_back();
        }
        else if (!active)
            continue;
        else if (name == "define")
        {
            // Conditionals were handled above even in skipped code, to keep the nesting right;
            // from here on the directive is in active code.
            size_t macroEnd = 0;
            while (macroEnd < rest.size() && IsIdentifierChar(rest[macroEnd]))
                ++macroEnd;
            // A parenthesis directly after the name makes a macro with parameters, which is
            // refused. With a space between, as in "A (1)", it is an object-like macro whose text
            // is "(1)".
            if (macroEnd == 0 || (macroEnd < rest.size() && rest[macroEnd] == '('))
            {
                error = "the macro '" + rest + "' is not an object-like macro" + where;
                return false;
            }
            // A second definition of a name replaces the first. The text is stored as written, so
            // names inside it take the meaning they have where the macro is used.
            macros[rest.substr(0, macroEnd)] = Trim(rest.substr(macroEnd));
        }
        else if (name == "undef")
            macros.erase(rest);
        else if (name == "version" || name == "extension" || name == "pragma" || name == "line")
            continue; // the kit sets its own version; the rest says nothing to it
        else
        {
            // Reached in active code alone, so an #error in a skipped branch passes while one in a
            // chosen branch stops the translation.
            error = "the directive '#" + name + "' is not translated" + where;
            return false;
        }
    }
    if (!branches.empty())
    {
        error = "an #if is not closed";
        return false;
    }
    return true;
}

// ---- Declarations.
struct TypeShape
{
    // 0 for the float types and 1 for the integer ones, as the table in ShapeOf fills it.
    uint32_t baseType;
    // A vector is one row with its components as columns: vec3 is 1 by 3, mat4 is 4 by 4.
    uint32_t rows;
    uint32_t columns;
    bool matrix;
};

// The types a constant can have. For others, such as mat3 or bool, the result is false and shape
// is left untouched, which DeclareUniform turns into an error.
bool ShapeOf(const std::string& type, TypeShape& shape)
{
    struct Named
    {
        const char* name;
        TypeShape shape;
    };
    static const Named kTypes[] = {
        {"float", {0, 1, 1, false}}, {"vec2", {0, 1, 2, false}},  {"vec3", {0, 1, 3, false}},
        {"vec4", {0, 1, 4, false}},  {"int", {1, 1, 1, false}},   {"ivec2", {1, 1, 2, false}},
        {"ivec3", {1, 1, 3, false}}, {"ivec4", {1, 1, 4, false}}, {"mat4", {0, 4, 4, true}},
    };
    for (const Named& named : kTypes)
        if (type == named.name)
        {
            shape = named.shape;
            return true;
        }
    return false;
}

// How a combined GLSL ES sampler type splits into a separate texture and sampler. The type itself
// is used again as the constructor that joins the two at each use.
struct SamplerKind
{
    const char* type;
    const char* texture;
    const char* sampler;
    uint32_t dimension;
};
// The shadow sampler reads an ordinary 2D texture with the same dimension as sampler2D; what
// differs is the sampler's type.
const SamplerKind kSamplerKinds[] = {
    {"sampler2D", "texture2D", "sampler", 2},
    {"sampler3D", "texture3D", "sampler", 3},
    {"samplerCube", "textureCube", "sampler", 4},
    {"sampler2DArray", "texture2DArray", "sampler", 5},
    {"sampler2DShadow", "texture2D", "samplerShadow", 2},
};

const SamplerKind* FindSamplerKind(const std::string& type)
{
    for (const SamplerKind& kind : kSamplerKinds)
        if (type == kind.type)
            return &kind;
    return nullptr;
}

// The vertex input of a channel's name, its shader channel.
int ChannelOfAttribute(const std::string& name)
{
    // The position in this list is both the channel number and the input's layout location, so the
    // order is part of the result: _glesMultiTexCoord0 is 3 and _glesTANGENT is 7.
    static const char* const kNames[] = {"_glesVertex",         "_glesNormal",         "_glesColor",
                                         "_glesMultiTexCoord0", "_glesMultiTexCoord1", "_glesMultiTexCoord2",
                                         "_glesMultiTexCoord3", "_glesTANGENT"};
    for (int i = 0; i < 8; ++i)
        if (name == kNames[i])
            return i;
    return -1;
}

// Gives the overloaded name that replaces an older function name, or null when the name stays. The
// type texture2D in generated declarations is not affected, since those lines never pass through
// Rewrite.
const char* RenamedFunction(const std::string& name)
{
    static const char* const kRenames[][2] = {{"texture2D", "texture"},           {"textureCube", "texture"},
                                              {"texture2DLod", "textureLod"},     {"textureCubeLod", "textureLod"},
                                              {"texture2DProj", "textureProj"},   {"texture2DLodEXT", "textureLod"},
                                              {"textureCubeLodEXT", "textureLod"}};
    for (const auto& rename : kRenames)
        if (name == rename[0])
            return rename[1];
    return nullptr;
}

bool IsPrecision(const std::string& word)
{
    return word == "lowp" || word == "mediump" || word == "highp";
}

// Rounds up to a multiple of alignment, which must not be 0: 20 with 16 gives 35 / 16 * 16 = 32.
uint32_t AlignUp(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// One global declaration: the qualifier words, the type, the names with their array sizes.
struct Declaration
{
    std::string storage; // uniform, in, out, attribute, varying
    // Empty when the declaration names no interpolation.
    std::string interpolation;
    // Read so that the type after it is found, but left out by Qualified.
    std::string precision;
    std::string type;
    // Each name with its array size; 0 means it is not an array.
    std::vector<std::pair<std::string, uint32_t>> names;
};

// Reads "storage [interp] [precision] type name [N] {, name [N]} ;" from the significant tokens.
bool ReadDeclaration(const std::vector<std::string>& words, Declaration& declaration)
{
    size_t at = 0;
    // The interpolation word may stand before the storage word, as in "flat in", or after it, so
    // it is looked for at both places.
    if (at < words.size() && (words[at] == "flat" || words[at] == "smooth" || words[at] == "centroid"))
        declaration.interpolation = words[at++];
    if (at >= words.size())
        return false;
    declaration.storage = words[at++];
    if (at < words.size() && (words[at] == "flat" || words[at] == "smooth" || words[at] == "centroid"))
        declaration.interpolation = words[at++];
    if (at < words.size() && IsPrecision(words[at]))
        declaration.precision = words[at++];
    if (at >= words.size() || !IsIdentifierStart(words[at][0]))
        return false;
    declaration.type = words[at++];
    while (at < words.size())
    {
        // Refuses what the form does not cover, such as a uniform block, whose brace stands where
        // a name is due, or an array size written after the type.
        if (!IsIdentifierStart(words[at][0]))
            return false;
        std::pair<std::string, uint32_t> name(words[at++], 0);
        if (at < words.size() && words[at] == "[")
        {
            if (at + 2 >= words.size() || words[at + 2] != "]")
                return false;
            // The size has to be a literal number; macros are already expanded by now. Any other
            // name reads as 0 and is refused, as is a size of 0, which would otherwise mean "not
            // an array".
            name.second = static_cast<uint32_t>(std::strtoul(words[at + 1].c_str(), nullptr, 0));
            if (name.second == 0)
                return false;
            at += 3;
        }
        declaration.names.push_back(name);
        if (at < words.size() && words[at] == ",")
            ++at;
        else if (at < words.size())
            return false;
    }
    return !declaration.names.empty();
}

// Builds the part after in, out or the offset, for example "flat vec4 name[2]".
std::string Qualified(const Declaration& declaration, const std::string& name, uint32_t arraySize)
{
    std::string text;
    if (!declaration.interpolation.empty())
        text += declaration.interpolation + " ";
    text += declaration.type + " " + name;
    if (arraySize != 0)
        text += "[" + std::to_string(arraySize) + "]";
    return text;
}

// The varyings of the vertex stage by name, with their locations.
typedef std::map<std::string, uint32_t> Locations;

// Translates one stage. Declarations, constant members and body text gather in separate strings,
// so a colour output discovered in the middle of a function can still be declared ahead of it. The
// counters and strings are not reset, so each stage needs a translator of its own.
class StageTranslator
{
public:
    StageTranslator(bool vertex, Locations& varyings) : m_Vertex(vertex), m_Varyings(varyings) {}

    bool Translate(const std::string& text, MetalStageProgram& stage, std::string& error)
    {
        stage = MetalStageProgram();
        stage.entryPoint = m_Vertex ? "vertexMain" : "fragmentMain";
        const std::vector<Token> tokens = Tokenize(text);
        std::string body;
        int depth = 0;
        int parentheses = 0; // a function's parameters may be "in" too
        size_t at = 0;
        while (at < tokens.size())
        {
            const Token& token = tokens[at];
            // Depth and parentheses are both 0 at global scope, the one place where these words
            // start a declaration.
            if (depth == 0 && parentheses == 0 && token.text == "precision")
            {
                // Default precisions mean nothing here either.
                while (at < tokens.size() && tokens[at].text != ";")
                    ++at;
                ++at;
                continue;
            }
            // Takes everything up to the semicolon as one declaration and writes none of it to
            // body; Declare writes the replacement.
            if (depth == 0 && parentheses == 0 && token.kind == Token::kIdentifier && IsDeclarationStart(token.text))
            {
                std::vector<std::string> words;
                size_t end = at;
                while (end < tokens.size() && tokens[end].text != ";")
                {
                    if (tokens[end].kind != Token::kSpace)
                        words.push_back(tokens[end].text);
                    ++end;
                }
                if (end == tokens.size())
                {
                    error = "a declaration of '" + token.text + "' has no end";
                    return false;
                }
                Declaration declaration;
                if (!ReadDeclaration(words, declaration))
                {
                    error = "the declaration '" + Join(words) + "' cannot be read";
                    return false;
                }
                if (!Declare(declaration, stage, error))
                    return false;
                at = end + 1;
                continue;
            }
            // The nesting is counted before Rewrite, which moves at past this token and sometimes
            // past more.
            if (token.text == "{")
                ++depth;
            else if (token.text == "}")
                --depth;
            else if (token.text == "(")
                ++parentheses;
            else if (token.text == ")")
                --parentheses;
            if (!Rewrite(tokens, at, body, error))
                return false;
        }
        // Assembled last because the constant block needs the members of all uniforms. The
        // declarations stand before the body, so functions can use them wherever they were written
        // in the source.
        stage.source = std::string("#pragma virel_function ") + (m_Vertex ? "vertex " : "fragment ") +
                       stage.entryPoint + "\n" + ConstantBlock(stage) + m_Declarations + body;
        if (m_RemapsOutputs)
        {
            // The table goes before the outputs that index it, after the function line.
            const size_t afterPragma = stage.source.find('\n') + 1;
            // A compile that defines XLT_REMAP_O itself supplies its own table; the default maps
            // colour n to n.
            stage.source.insert(afterPragma, "#ifndef XLT_REMAP_O\n#define XLT_REMAP_O {0, 1, 2, 3, 4, 5, 6, 7}\n"
                                             "#endif\nconst int virel_RemapO[8] = XLT_REMAP_O;\n");
        }
        return true;
    }

private:
    static std::string Join(const std::vector<std::string>& words)
    {
        std::string text;
        for (const std::string& word : words)
            text += (text.empty() ? "" : " ") + word;
        return text;
    }

    // The interpolation words are included because they may come before the storage word. Other
    // global text, such as const values and structs, falls through to the body.
    static bool IsDeclarationStart(const std::string& word)
    {
        return word == "uniform" || word == "in" || word == "out" || word == "attribute" || word == "varying" ||
               word == "flat" || word == "smooth" || word == "centroid";
    }

    bool Declare(const Declaration& declaration, MetalStageProgram& stage, std::string& error)
    {
        // A varying is an output of the vertex stage and an input of the fragment stage, so the
        // same word is sorted by stage.
        const bool input = declaration.storage == "in" || declaration.storage == "attribute" ||
                           (declaration.storage == "varying" && !m_Vertex);
        const bool output = declaration.storage == "out" || (declaration.storage == "varying" && m_Vertex);
        for (const std::pair<std::string, uint32_t>& name : declaration.names)
        {
            if (declaration.storage == "uniform")
            {
                if (!DeclareUniform(declaration, name.first, name.second, stage, error))
                    return false;
            }
            else if (input && m_Vertex)
            {
                const int channel = ChannelOfAttribute(name.first);
                if (channel < 0)
                {
                    error = "the vertex input '" + name.first + "' is no vertex channel";
                    return false;
                }
                // Channels are recorded in the order of declaration, while the location is the
                // fixed channel number, whatever that order is.
                stage.channels.push_back(uint32_t(channel));
                m_Declarations += "layout(location = " + std::to_string(channel) + ") in " +
                                  Qualified(declaration, name.first, name.second) + ";\n";
            }
            else if (input)
            {
                // Matched by name, so the two stages may declare their varyings in different
                // orders and still agree on locations.
                const Locations::const_iterator found = m_Varyings.find(name.first);
                if (found == m_Varyings.end())
                {
                    error = "the fragment input '" + name.first + "' is no output of the vertex stage";
                    return false;
                }
                m_Declarations += "layout(location = " + std::to_string(found->second) + ") in " +
                                  Qualified(declaration, name.first, name.second) + ";\n";
            }
            else if (output)
            {
                uint32_t location = m_NextOutput;
                // An array takes a location for each element and a mat4 one for each column: after
                // a mat4 at 0 the next output is at 4, and a mat4 array of 2 takes 8.
                m_NextOutput += (name.second != 0 ? name.second : 1) * (declaration.type == "mat4" ? 4 : 1);
                if (m_Vertex)
                    m_Varyings[name.first] = location;
                m_Declarations += "layout(location = " + OutputLocation(location, name.second != 0) + ") out " +
                                  Qualified(declaration, name.first, name.second) + ";\n";
            }
            else
            {
                error = "the storage '" + declaration.storage + "' of '" + name.first + "' is not translated";
                return false;
            }
        }
        return true;
    }

    bool DeclareUniform(const Declaration& declaration, const std::string& name, uint32_t arraySize,
                        MetalStageProgram& stage, std::string& error)
    {
        // Samplers become bindings of their own and never enter the constant buffer.
        if (const SamplerKind* kind = FindSamplerKind(declaration.type))
        {
            if (arraySize != 0)
            {
                error = "the sampler array '" + name + "' is not translated";
                return false;
            }
            MetalProgramTextureRecord texture;
            texture.name = name;
            texture.index = static_cast<uint32_t>(stage.textures.size());
            texture.dimension = kind->dimension;
            stage.textures.push_back(texture);
            // Fragment bindings are shifted by 100 to keep clear of the vertex stage's. Textures
            // start at 32 and samplers at 64, so the fragment stage's second texture, index 1,
            // gets 133 and its sampler 165.
            const uint32_t stageBase = m_Vertex ? 0 : 100;
            m_Declarations += "layout(set = 0, binding = " + std::to_string(stageBase + 32 + texture.index) +
                              ") uniform " + kind->texture + " " + name + ";\n";
            m_Declarations += "layout(set = 0, binding = " + std::to_string(stageBase + 64 + texture.index) +
                              ") uniform " + kind->sampler + " " + name + "_sampler;\n";
            // Rewrite puts this expression wherever the name appears, for example sampler2D(name,
            // name_sampler).
            m_Samplers[name] = std::string(kind->type) + "(" + name + ", " + name + "_sampler)";
            return true;
        }
        TypeShape shape;
        // Arrays of vec2 and ivec2 are refused because std430 packs their elements 8 bytes apart,
        // while the stride below would give 16.
        if (!ShapeOf(declaration.type, shape) || (arraySize != 0 && shape.columns == 2 && !shape.matrix))
        {
            error = "the uniform '" + name + "' of type " + declaration.type + (arraySize != 0 ? " array" : "") +
                    " has no constant-buffer layout here";
            return false;
        }
        // The std430 rules: scalars align to 4, two-component vectors to 8, wider vectors and
        // matrices to 16. A vec3 aligns to 16 but is 12 bytes long, so a float can follow it
        // directly.
        uint32_t alignment = shape.matrix || shape.columns >= 3 ? 16 : 4 * shape.columns;
        uint32_t size = shape.matrix ? 64 : 4 * shape.columns;
        if (arraySize != 0)
        {
            // In an array a vec3 element is padded to 16 bytes, so vec3[2] takes 32; floats and
            // ints stay packed at 4.
            const uint32_t stride = shape.matrix ? 64 : shape.columns == 1 ? 4 : 16;
            size = stride * arraySize;
        }
        MetalConstantRecord record;
        record.name = name;
        record.baseType = shape.baseType;
        record.rows = shape.rows;
        record.columns = shape.columns;
        record.matrix = shape.matrix;
        record.arraySize = arraySize;
        // For float a, vec3 b, float c, mat4 d the offsets are 0, 16, 28 and 32, and the end is
        // 96.
        record.offset = AlignUp(m_ConstantEnd, alignment);
        m_ConstantEnd = record.offset + size;
        // Worked out again after each constant, so it is right after the last one; a lone float
        // gives 16.
        stage.constantBufferSize = AlignUp(m_ConstantEnd, 16);
        // The offset is written into the shader text as well as the record, so the two cannot
        // drift apart.
        m_Members += "    layout(offset = " + std::to_string(record.offset) + ") " +
                     Qualified(declaration, name, arraySize) + ";\n";
        stage.constants.push_back(record);
        return true;
    }

    // Gives no text for a stage without constants, as GLSL does not allow an empty block. The
    // block has no instance name, so the body goes on using the members by their plain names.
    std::string ConstantBlock(const MetalStageProgram& stage) const
    {
        if (stage.constants.empty())
            return std::string();
        return "layout(std430, set = 0, binding = " + std::to_string((m_Vertex ? 0 : 100) + kMetalConstantBufferIndex) +
               ") readonly buffer " + kMetalConstantBufferName + "\n{\n" + m_Members + "};\n";
    }

    // A colour output's location: inside a native render pass's subpass the output remap table
    // (defined in front of the source for that compile) moves colour n to its attachment; an
    // array keeps its plain locations.
    std::string OutputLocation(uint32_t location, bool array)
    {
        // Vertex outputs keep plain numbers because the fragment inputs are given the same ones,
        // and locations from 8 up lie outside the remap table.
        if (m_Vertex || array || location >= 8)
            return std::to_string(location);
        // Tells Translate to insert the table that the returned expression indexes.
        m_RemapsOutputs = true;
        return "virel_RemapO[" + std::to_string(location) + "]";
    }

    std::string ColourOutput(uint32_t location)
    {
        const std::string name = "virel_FragColor" + std::to_string(location);
        // The set makes the first use declare the output and later uses just name it; gl_FragColor
        // and gl_FragData[0] share virel_FragColor0.
        if (m_ColourOutputs.insert(location).second)
            m_Declarations += "layout(location = " + OutputLocation(location, false) + ") out vec4 " + name + ";\n";
        return name;
    }

    // Appends token at (and, for gl_FragData[n], the tokens after it) to body, translated.
    bool Rewrite(const std::vector<Token>& tokens, size_t& at, std::string& body, std::string& error)
    {
        // Steps past the token at once, so each successful return has made progress and the loop
        // in Translate ends.
        const Token& token = tokens[at++];
        if (token.kind != Token::kIdentifier)
        {
            body += token.text;
            return true;
        }
        // Precision qualifiers mean nothing to this compiler, which warns about them in the
        // fragment stage.
        if (IsPrecision(token.text))
            return true;
        const std::map<std::string, std::string>::const_iterator sampler = m_Samplers.find(token.text);
        if (sampler != m_Samplers.end())
            body += sampler->second;
        else if (const char* renamed = RenamedFunction(token.text))
            body += renamed;
        else if (token.text == "gl_FragColor" && !m_Vertex)
            body += ColourOutput(0);
        else if (token.text == "gl_FragData" && !m_Vertex)
        {
            // Looks ahead for the three tokens of the index, skipping space and comments, so "[ 1
            // ]" is read like "[1]".
            std::vector<size_t> significant;
            for (size_t i = at; i < tokens.size() && significant.size() < 3; ++i)
                if (tokens[i].kind != Token::kSpace)
                    significant.push_back(i);
            // The number has to be known here, since it becomes part of the output's name and its
            // location; an index held in a variable is refused.
            if (significant.size() < 3 || tokens[significant[0]].text != "[" ||
                tokens[significant[1]].kind != Token::kNumber || tokens[significant[2]].text != "]")
            {
                error = "gl_FragData is indexed by other than a number";
                return false;
            }
            body += ColourOutput(static_cast<uint32_t>(std::strtoul(tokens[significant[1]].text.c_str(), nullptr, 0)));
            // Goes on after the closing bracket, as the index is now part of the name:
            // gl_FragData[1] has become virel_FragColor1.
            at = significant[2] + 1;
        }
        else
            body += token.text;
        return true;
    }

    bool m_Vertex;
    // Shared by both stages' translators: the vertex one fills it and the fragment one looks names
    // up.
    Locations& m_Varyings;
    std::map<std::string, std::string> m_Samplers;
    std::set<uint32_t> m_ColourOutputs;
    std::string m_Declarations;
    std::string m_Members;
    // The end of the last constant before rounding, so a small constant can use the space behind a
    // vec3.
    uint32_t m_ConstantEnd = 0;
    // The next free location for declared outputs; the built-in colour outputs take their own
    // index and do not move it.
    uint32_t m_NextOutput = 0;
    bool m_RemapsOutputs = false;
};
} // namespace

// On failure the error is prefixed with the stage's name. The vertex result may already be filled
// when the fragment stage fails, so neither should be used after false.
bool TranslateGLSLESToMetal(const std::string& code, MetalStageProgram& vertex, MetalStageProgram& fragment,
                            std::string& error)
{
    Locations varyings;
    std::string text;
    if (!Preprocess(code, "VERTEX", text, error))
    {
        error = "vertex stage: " + error;
        return false;
    }
    if (!StageTranslator(true, varyings).Translate(text, vertex, error))
    {
        error = "vertex stage: " + error;
        return false;
    }
    // Preprocess appends to its output, so without this the fragment text would begin with the
    // vertex stage's.
    text.clear();
    if (!Preprocess(code, "FRAGMENT", text, error))
    {
        error = "fragment stage: " + error;
        return false;
    }
    if (!StageTranslator(false, varyings).Translate(text, fragment, error))
    {
        error = "fragment stage: " + error;
        return false;
    }
    return true;
}

// Packs a 4-byte offset of the source, the entry point's name with a closing zero, and the source,
// which runs to the end of the blob without a terminator. For vertexMain, 10 letters, the offset
// is 4 + 10 + 1 = 15.
std::vector<uint8_t> MakeMetalProgramBlobBytes(const MetalStageProgram& stage)
{
    const uint32_t sourceOffset = static_cast<uint32_t>(4 + stage.entryPoint.size() + 1);
    std::vector<uint8_t> blob;
    // Written lowest byte first by shifting, so the bytes do not depend on the byte order of the
    // building machine: 15 becomes 15, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back(static_cast<uint8_t>(sourceOffset >> shift));
    blob.insert(blob.end(), stage.entryPoint.begin(), stage.entryPoint.end());
    blob.push_back(0);
    blob.insert(blob.end(), stage.source.begin(), stage.source.end());
    return blob;
}
