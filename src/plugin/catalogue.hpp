// SPDX-License-Identifier: GPL-3.0-or-later
// Message catalogue: 37 messages in 13 languages, looked up in the host's language.
#pragma once

#include <kantelor/abi.h>  // KAN_MSG_*: the message numbers

#include <cstdint>
#include <string>

namespace kantelor::plugin {

// Text of message n in the language NumLgDll; an unknown language number is
// replaced by 9 (English) first, module-wide. An unknown message is empty.
std::u16string Msg(uint16_t n);

// Text of message n in language lang, without touching NumLgDll (empty when absent).
std::u16string CatalogueText(uint16_t lang, uint16_t n);

// True when lang is one of the catalogue's 13 language numbers.
bool IsCatalogueLanguage(uint16_t lang);

}  // namespace kantelor::plugin
