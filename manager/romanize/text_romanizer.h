// The romaniser as the text layer's streaming converter asks for it.
#pragma once
#include <memory>

#include "manager/text/textservices.h"

// A romaniser for the language (variant 0, no diacritiser folder), for TextServices::makeRomanizer.
std::unique_ptr<kvtext::TextRomanizer> MakeTextRomanizer(int language);
