#include "telemetry/SystemLanguage.h"

#include <cstdlib>
#include <map>

std::string SystemLanguageNameOf(const std::string& locale) {
  // Locale "language_COUNTRY" to the Windows names of the same language identifier.
  static const std::map<std::string, std::string> NAMES = {
      {"ar_AE", "Arabic_U.A.E."},          {"ar_SA", "Arabic_Saudi Arabia"},
      {"cs_CZ", "Czech_Czech Republic"},   {"da_DK", "Danish_Denmark"},
      {"de_AT", "German_Austria"},         {"de_CH", "German_Switzerland"},
      {"de_DE", "German_Germany"},         {"el_GR", "Greek_Greece"},
      {"en_AU", "English_Australia"},      {"en_CA", "English_Canada"},
      {"en_GB", "English_United Kingdom"}, {"en_IE", "English_Ireland"},
      {"en_NZ", "English_New Zealand"},    {"en_US", "English_United States"},
      {"es_ES", "Spanish_Spain (International sort)"},
      {"es_MX", "Spanish_Mexico"},         {"fi_FI", "Finnish_Finland"},
      {"fr_BE", "French_Belgium"},         {"fr_CA", "French_Canada"},
      {"fr_CH", "French_Switzerland"},     {"fr_FR", "French_France"},
      {"hi_IN", "Hindi_India"},            {"hu_HU", "Hungarian_Hungary"},
      {"id_ID", "Indonesian_Indonesia (Bahasa)"},
      {"it_IT", "Italian_Italy"},          {"ja_JP", "Japanese_Japan"},
      {"ko_KR", "Korean_Korea"},           {"nb_NO", "Norwegian_Norway (Bokm?l)"},
      {"nl_BE", "Dutch_Belgium"},          {"nl_NL", "Dutch_Netherlands"},
      {"pl_PL", "Polish_Poland"},          {"pt_BR", "Portuguese_Brazil"},
      {"pt_PT", "Portuguese_Portugal"},    {"ro_RO", "Romanian_Romania"},
      {"ru_RU", "Russian_Russia"},         {"sv_SE", "Swedish_Sweden"},
      {"th_TH", "Thai_Thailand"},          {"tr_TR", "Turkish_Turkey"},
      {"uk_UA", "Ukrainian_Ukraine"},      {"vi_VN", "Vietnamese_Viet Nam"},
      {"zh_CN", "Chinese_PRC"},            {"zh_HK", "Chinese_Hong Kong SAR"},
      {"zh_SG", "Chinese_Singapore"},      {"zh_TW", "Chinese_Taiwan"},
  };
  const std::string key = locale.substr(0, locale.find_first_of(".@"));
  const auto it = NAMES.find(key);
  return it == NAMES.end() ? "Unknown" : it->second;
}

std::string GetSystemLanguageName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return SystemLanguageNameOf(value);
  }
  return SystemLanguageNameOf("");
}
