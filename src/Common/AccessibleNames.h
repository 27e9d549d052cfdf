#pragma once
// Names that screen readers say for the controls that show only a picture (close,
// minimise): the layout gives a key ("accname"), the language file's accessible_names
// section its text in the window's language.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "config/Language.h"

inline std::function<std::string(const std::string&)> AccessibleNamesIn(std::function<int()> languageIndex) {
  // Readers ask often; each text is read from the language file once.
  auto cache = std::make_shared<std::map<std::pair<int, std::string>, std::string>>();
  return [cache, languageIndex = std::move(languageIndex)](const std::string& key) {
    const int index = languageIndex();
    auto [it, added] = cache->try_emplace({index, key});
    if (added) {
      it->second = language::GetLanguageText("accessible_names", key, index);
      if (it->second.empty()) it->second = key;
    }
    return it->second;
  };
}
