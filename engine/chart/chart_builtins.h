// The chart's built-ins in the rule language's function table.
#pragma once

// Installs build_edge and the other rule-application and record built-ins into their slots.
void chart_builtins_install();
