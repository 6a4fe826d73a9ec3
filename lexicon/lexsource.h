// The lexicon text table that lexmake and the tests build lexicon files from.
//
// UTF-8 text, one item per line; '#' starts a comment line; columns are separated by '|' and
// trimmed. Texts are converted into the lexicon's code page (1252 for language 254, else 1256,
// or "!codepage N"); "\xHH" puts a raw byte, "\\" a backslash, "\|" a bar.
//   !language 1            Language of "$lexinfo$" (required, before any word)
//   !tlanguage 9           TLanguage
//   !version 1.0           Version (major.minor)
//   !domains MED;LAW       the lexicon's own domain names
//   !scrambled             keys and values are stored scrambled
//   word | ATTRIB | Noun+Adjective            (a number, or attribute names joined by '+')
//   word | D-MEANING | Noun | 0x3 | text      (pos, domain mask, text; also MEANING)
//   word | USE | Noun | COLOR+MATERIAL        (pos, a number or category names)
//   word | STEM | Verb | text                 (also ALT_FORM; INFLECT goes under the stem key)
//   word | POS_ATTR | Noun | 0x3              (also MORPHINFO, INFLPARA, INHERIT_ATTR)
//   word | ADVPOS_ATTR | 5
// A pos is Noun, Verb, Adjective, Adverb, Other, Any or a number.
#pragma once
#include <string>
#include <string_view>

namespace lex
{

class CLexicon;

// Writes a new lexicon file at `path` through CLexicon's own calls; an existing file is replaced
// whole, and only once the new one is complete and on disk (a failed build leaves it as it was); a
// device or a pipe at `path` is written in place. False with *error naming the line ("line N: ...")
// on a fault of the text, or saying "cannot write PATH: why" when the file cannot be written.
bool BuildLexiconFromText(std::string_view text, const std::string& path, std::string* error);

// The open lexicon as a text table that BuildLexiconFromText reads back into the same records.
// Fields the table cannot express (unknown types, inflections outside a stem key, "$lexinfo$"
// fields under other keys) become '#' comment lines.
std::string LexiconAsText(CLexicon& lexicon);

} // namespace lex
