// What the text layer asks of the engine manager: the lexicon, the romaniser and the systems'
// engine encodings.
#include "manager/api/text_services.h"

#include "manager/core/app.h"
#include "manager/api/lexicon_link.h"
#include "manager/romanize/text_romanizer.h"
#include "manager/text/textservices.h"

namespace vyr
{
namespace
{

class TextLexiconLink final : public kvtext::TextLexicon
{
  public:
    bool Open(int language) override { return link_.Open(language); }
    int Normalize(char* word) override { return link_.Normalize(word); }
    void Close() override { link_.Close(); }

  private:
    LexiconLink link_{App()};
};

} // namespace

void InstallTextServices()
{
    kvtext::TextServices s;
    s.makeLexicon = [] { return std::make_unique<TextLexiconLink>(); };
    s.makeRomanizer = [](int language) { return MakeTextRomanizer(language); };
    s.systemEncoding = [](uint32_t pairId, bool alternate) {
        return App().GetSystemEncoding(pairId, alternate);
    };
    kvtext::SetTextServices(std::move(s));
}

} // namespace vyr
