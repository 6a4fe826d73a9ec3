// The Urdu-English system "vada" the manager tests register, its files under `location`.
#pragma once
#include <memory>
#include <string>

#include "manager/core/app.h"

inline vyr::SystemRecord VadaSystem(const std::string& location)
{
    vyr::SystemRecord e;
    e.detail = std::make_shared<vyr::SystemDetail>();
    e.detail->location = location;
    e.detail->systemName = "vada";
    e.letters = "ye";
    e.pairId = 32u << 16 | 9;
    e.parms = "1000";
    return e;
}
