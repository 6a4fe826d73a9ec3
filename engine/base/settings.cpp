// The run settings and their values before the command line is read.
#include "engine/base/settings.h"

std::string dictionary_name;
uint16_t run_mode = 0;
uint16_t guide_flag = 0;
char source_letter = 0;
char target_letter = 0;
uint16_t word_dictyp = 0;
uint16_t generation_mode = 0;
uint16_t vocab_flag = 0;
std::string input_name;
int16_t debug_number = 0;
uint16_t tables_enabled = 0;
uint16_t pedantic_level = 0;
uint16_t quiet_level = 0;
uint16_t debug_tens = 0;
uint16_t debug_units = 0;
uint16_t debug_level = 0;
uint16_t trace_flag = 0;
FILE* trace_file = nullptr;
std::string trace_file_name;
uint16_t direction = 0;
uint16_t option_word = 0;
std::string subject_categories = "A";
std::string target_output_name = "tar.out";
std::string word_status_name = "unfwrds.log";
uint16_t output_flag = 0;
uint16_t switch_mask = 0;
uint32_t start_symbol = 0;
void* Sarpdag = nullptr;
uint16_t sentence_counter = 1;
std::string dag_listing_name = "dag.prn";
InputStream input_stream;
