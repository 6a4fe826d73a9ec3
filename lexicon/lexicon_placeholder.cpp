// Lexicon exports are added by the lexicon library.
