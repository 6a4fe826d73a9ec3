// A small valid model of three scripts, written by the model writer, for the fuzz targets.
#pragma once
#include <string>
#include <vector>

#include "manager/langid/qolt_format.h"
#include "manager/langid/qolt_scripts.h"
#include "manager/langid/qolt_train.h"

// The model is built once, on the first call, and the same bytes are returned to each fuzz target
// that asks.
inline const std::vector<uint8_t>& FuzzModelBytes()
{
    using namespace langid;
    static const std::vector<uint8_t> bytes = [] {
        QoltModel m;
        const char* texts[] = {"the file could not be opened because the folder is read only",
                               "le fichier n'a pas pu être ouvert parce que le dossier est en lecture seule",
                               "файл не удалось открыть, потому что папка доступна только для чтения",
                               "لم يتم فتح الملف لأن المجلد للقراءة فقط"};
        // codes[i] and scriptOf[i] belong to texts[i]: the first two texts share script 16, and
        // the last two use 20 and 21.
        const uint8_t codes[] = {16, 5, 2, 20};
        const uint8_t scriptOf[] = {16, 16, 20, 21};
        // One script entry is made for each distinct script id, so the scripts of the four texts
        // need only three entries.
        for (uint8_t id : {16, 20, 21})
            m.scripts.push_back(MakeScript(*FindScriptPages(id)));
        for (int i = 0; i < 4; ++i) {
            const ScriptPages& sp = *FindScriptPages(scriptOf[i]);
            std::string page;
            EncodeToPage(sp.pivot, Utf8ToUtf32(texts[i]), page);
            const QoltScript* script = nullptr;
            // The last script whose charsetId matches this text's script is used; its map feeds
            // the n-gram count.
            for (const QoltScript& s : m.scripts)
                if (s.charsetId == scriptOf[i])
                    script = &s;
            NgramCounter c;
            c.Add(script->map.data(), page);
            m.languageModels[0].push_back(MakeLanguageModel(codes[i], c, 100));
            ByteHistogram h;
            HistogramForForm(reinterpret_cast<const uint8_t*>(page.data()), unsigned(page.size()), 1, h);
            // Two charset models per text are built from the same byte histogram, one for the pair
            // (13, script) and one for (script, 3).
            m.charsetModels[0].push_back(MakeCharsetModel(13, scriptOf[i], codes[i], h, 0.5));
            m.charsetModels[0].push_back(MakeCharsetModel(scriptOf[i], 3, codes[i], h, 0.5));
        }
        return WriteQoltModel(m);
    }();
    return bytes;
}
