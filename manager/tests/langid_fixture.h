// Small models for the identifier's tests, written by the same writer and trainer as qolt.dat.
#pragma once
#include "manager/langid/langid.h"
#include "manager/langid/langid_engine.h"
#include "manager/langid/qolt_format.h"
#include "manager/langid/qolt_scripts.h"
#include "manager/langid/qolt_train.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace langid_test
{
using namespace langid;

// A fresh directory under /tmp that is removed, with everything in it, when the holder is
// destroyed.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/langid-testXXXXXX";
        // mkdtemp replaces the six X's in t with a unique suffix and returns t. The name is copied
        // into path before t goes out of scope.
        path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string p = path + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is therefore complete before its path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        // Copying through a byte vector keeps embedded NULs, which the catalogue and UTF-16 inputs
        // contain.
        return Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

// Sentences per language (UTF-8), enough to tell these apart with a few hundred n-grams each.
struct Sample {
    // The language code that the model rows and the detection slots use.
    uint8_t code;
    // The script id the text is written in: 16, 20 or 21 here.
    uint8_t script;
    const char* text;
};
// Built once, on first use. SampleModel adds its language and charset rows in this order.
inline const std::vector<Sample>& Samples()
{
    // Kept as written: the formatter counts the joiners in the Persian text as columns.
    // clang-format off
    static const std::vector<Sample> s = {
        {16, 16,
         "The house is big and the garden is green. A man sees the house from the road and walks to the door. "
         "Which file should be opened when the program starts? The settings could not be saved because the "
         "folder is read only. Please enter your name and password to continue with the installation."},
        {5, 16,
         "La maison est grande et le jardin est vert. Un homme voit la maison depuis la route et marche vers la "
         "porte. Quel fichier faut-il ouvrir au démarrage du programme ? Les paramètres n'ont pas pu être "
         "enregistrés parce que le dossier est en lecture seule. Veuillez saisir votre nom et votre mot de passe."},
        {6, 16,
         "Das Haus ist groß und der Garten ist grün. Ein Mann sieht das Haus von der Straße und geht zur Tür. "
         "Welche Datei soll beim Start des Programms geöffnet werden? Die Einstellungen konnten nicht gespeichert "
         "werden, weil der Ordner schreibgeschützt ist. Bitte geben Sie Ihren Namen und Ihr Kennwort ein."},
        {2, 20,
         "Дом большой, а сад зелёный. Человек видит дом с дороги и идёт к двери. Какой файл следует открыть при "
         "запуске программы? Не удалось сохранить параметры, потому что папка доступна только для чтения. "
         "Пожалуйста, введите своё имя и пароль, чтобы продолжить установку."},
        {20, 21,
         "البيت كبير والحديقة خضراء. يرى رجل البيت من الطريق ويمشي إلى الباب. أي ملف يجب أن يفتح عند بدء "
         "البرنامج؟ لم يتم حفظ الإعدادات لأن المجلد للقراءة فقط. الرجاء إدخال اسمك وكلمة المرور للمتابعة."},
        {40, 21,
         "خانه بزرگ است و باغ سبز است. مردی خانه را از جاده می‌بیند و به سوی در می‌رود. هنگام شروع برنامه کدام "
         "پرونده باید باز شود؟ تنظیمات ذخیره نشد زیرا پوشه فقط خواندنی است. لطفاً نام و گذرواژه خود را وارد کنید."},
        {41, 21,
         "گھر بڑا ہے اور باغ ہرا ہے۔ ایک آدمی سڑک سے گھر دیکھتا ہے اور دروازے کی طرف چلتا ہے۔ پروگرام شروع ہونے پر "
         "کون سی فائل کھولی جائے؟ ترتیبات محفوظ نہیں ہو سکیں کیونکہ فولڈر صرف پڑھنے کے لیے ہے۔ براہ کرم اپنا نام "
         "اور پاس ورڈ درج کریں۔"},
    };
    // clang-format on
    return s;
}

// Script 21 text goes through the best fit that writers of its pages use.
inline std::string Encode(const char* page, const std::string& utf8, uint8_t script = 21)
{
    std::string out;
    // The text is turned into code points, passed through BestFit for the given script, then
    // written in the named page.
    EncodeToPage(page, BestFit(script, Utf8ToUtf32(utf8)), out);
    return out;
}

inline std::string Utf16le(const std::string& utf8)
{
    std::string out;
    // No byte-order mark is written; callers that want one prepend it.
    EncodeToPage("UTF-16LE", Utf8ToUtf32(utf8), out);
    return out;
}

// A model over the Western, Cyrillic and Arabic scripts trained on Samples().
inline QoltModel SampleModel()
{
    // Each script id is pushed once, so the search below finds exactly one QoltScript for every
    // sample.
    QoltModel m;
    for (uint8_t id : {16, 20, 21})
        m.scripts.push_back(MakeScript(*FindScriptPages(id)));
    for (const Sample& s : Samples()) {
        const ScriptPages& sp = *FindScriptPages(s.script);
        const QoltScript* script = nullptr;
        for (const QoltScript& q : m.scripts)
            if (q.charsetId == s.script)
                script = &q;
        // The n-grams are counted over the text in the script's pivot page, read through that
        // script's map.
        const std::string page = Encode(sp.pivot, s.text, s.script);
        NgramCounter counter;
        counter.Add(script->map.data(), page);
        // Each language gets one model in group 0, built from its sample alone with 300 as the
        // limit.
        m.languageModels[0].push_back(MakeLanguageModel(s.code, counter, 300));
        // Builds one charset model from the byte histogram of the text written in page name, filed
        // under family. A page the script lacks is null and adds nothing.
        auto add = [&](uint8_t family, const char* name) {
            if (!name)
                return;
            const std::string bytes = Encode(name, s.text, s.script);
            ByteHistogram h;
            HistogramForForm(reinterpret_cast<const uint8_t*>(bytes.data()), unsigned(bytes.size()), 1, h);
            m.charsetModels[0].push_back(MakeCharsetModel(family, s.script, s.code, h, 0.01));
        };
        add(kFamWindows, sp.windows);
        // The Western script gets no ISO charset model.
        if (s.script != kCsWestern)
            add(kFamIso, sp.iso);
        add(kFamDos, sp.dos);
        add(kFamCyrillicOnly, sp.cyrillicOnly);
        // Every sample also gets a UTF-16LE model. It is histogrammed with form 3 instead of 1 and
        // filed under charset kCsUnicode.
        const std::string wide = Utf16le(s.text);
        ByteHistogram h;
        HistogramForForm(reinterpret_cast<const uint8_t*>(wide.data()), unsigned(wide.size()), 3, h);
        m.charsetModels[0].push_back(MakeCharsetModel(s.script, kCsUnicode, s.code, h, 0.01));
    }
    return m;
}

// A provider opened for reading on a file, released with the holder.
struct Provider {
    // The provider comes from CreateLangIdFile and is driven only through its ops table: it is
    // named, opened with mode 1, and released by the destructor.
    LangIdFile* f = nullptr;
    explicit Provider(const std::string& path)
    {
        f = CreateLangIdFile();
        f->ops->SetName(f, path.c_str());
        f->ops->Open(f, 1);
    }
    ~Provider() { f->ops->Release(f); }
};

// Language codes in the form the detector takes them: one byte each, ended by a 0. For that reason
// 0 can never appear as a code in the list.
inline std::vector<uint8_t> Codes(std::initializer_list<int> codes)
{
    std::vector<uint8_t> v;
    for (int c : codes)
        v.push_back(uint8_t(c));
    v.push_back(0);
    return v;
}

inline const std::vector<uint8_t>& AllCodes()
{
    // Every accepted code from 1 to 72, kept to at most 38 entries (as many as the language slots
    // the tests read back), then the terminator. It is computed once.
    static const std::vector<uint8_t> all = [] {
        std::vector<uint8_t> v;
        for (int c = 1; c < 73; ++c)
            if (IsAcceptedLanguage(c) && v.size() < 38)
                v.push_back(uint8_t(c));
        v.push_back(0);
        return v;
    }();
    return all;
}

} // namespace langid_test
