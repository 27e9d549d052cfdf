#include "platform/UiLanguage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// The Windows table of language identifiers and their names (143 rows).
const std::map<int, const char*>& IdentifierNames() {
  // The key holds the language in its low 10 bits and the regional variant above them: 3082 is 3 *
  // 1024 + 10 and 2058 is 2 * 1024 + 10, both Spanish. The low bits do not always settle the
  // language, since Croatian (1050) and Serbian (2074, 3098) share 26. Some rows, such as 1034 and
  // 9225, are not produced by the locale tables and serve only callers that bring their own
  // number.
  static const std::map<int, const char*> NAMES = {
      {0, "Neutral_Neutral"},
      {1024, "Default_Default"},
      {1025, "Arabic_Saudi Arabia"},
      {1026, "Bulgarian_Bulgaria"},
      {1027, "Catalan_Spain"},
      {1028, "Chinese_Taiwan"},
      {1029, "Czech_Czech Republic"},
      {1030, "Danish_Denmark"},
      {1031, "German_Germany"},
      {1032, "Greek_Greece"},
      {1033, "English_United States"},
      {1034, "Spanish_Spain (Traditional sort)"},
      {1035, "Finnish_Finland"},
      {1036, "French_France"},
      {1037, "Hebrew_Israel"},
      {1038, "Hungarian_Hungary"},
      {1039, "Icelandic_Iceland"},
      {1040, "Italian_Italy"},
      {1041, "Japanese_Japan"},
      {1042, "Korean_Korea"},
      {1043, "Dutch_Netherlands"},
      {1044, "Norwegian_Norway (Bokm?l)"},
      {1045, "Polish_Poland"},
      {1046, "Portuguese_Brazil"},
      {1048, "Romanian_Romania"},
      {1049, "Russian_Russia"},
      {1050, "Croatian_Croatia"},
      {1051, "Slovak_Slovakia"},
      {1052, "Albanian_Albania"},
      {1053, "Swedish_Sweden"},
      {1054, "Thai_Thailand"},
      {1055, "Turkish_Turkey"},
      {1056, "Urdu_Pakistan"},
      {1057, "Indonesian_Indonesia (Bahasa)"},
      {1058, "Ukrainian_Ukraine"},
      {1059, "Belarusian_Belarus"},
      {1060, "Slovenian_Slovenia"},
      {1061, "Estonian_Estonia"},
      {1062, "Latvian_Latvia"},
      {1063, "Lithuanian_Lithuania"},
      {1065, "Farsi_Iran"},
      {1066, "Vietnamese_Viet Nam"},
      {1067, "Armenian_Armenia"},
      {1068, "Azeri_Azerbaijan (Latin)"},
      {1069, "Basque_Spain"},
      {1071, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {1078, "Afrikaans_South Africa"},
      {1079, "Georgian_Georgia"},
      {1080, "Faeroese_Faeroe Islands"},
      {1081, "Hindi_India"},
      {1086, "Malay_Malaysia"},
      {1087, "Kazakh_Kazakstan"},
      {1088, "Kyrgyz_Kyrgyzstan"},
      {1089, "Swahili_Kenya"},
      {1091, "Uzbek_Uzbekistan (Latin)"},
      {1092, "Tatar_Tatarstan"},
      {1093, "Bengali_India"},
      {1094, "Punjabi_India"},
      {1095, "Gujarati_India"},
      {1096, "Oriya_India"},
      {1097, "Tamil_India"},
      {1098, "Telugu_India"},
      {1099, "Kannada_India"},
      {1100, "Malayalam_India"},
      {1101, "Assamese_India"},
      {1102, "Marathi_India"},
      {1103, "Sanskrit_India"},
      {1104, "Mongolian_Mongolia"},
      {1110, "Galician_Spain"},
      {1111, "Konkani_India"},
      {1114, "Syriac_Syria"},
      {1125, "Divehi_Maldives"},
      {2049, "Arabic_Iraq"},
      {2052, "Chinese_PRC"},
      {2055, "German_Switzerland"},
      {2057, "English_United Kingdom"},
      {2058, "Spanish_Mexico"},
      {2060, "French_Belgium"},
      {2064, "Italian_Switzerland"},
      {2067, "Dutch_Belgium"},
      {2068, "Norwegian_Norway (Nynorsk)"},
      {2070, "Portuguese_Portugal"},
      {2074, "Serbian_Serbia (Latin)"},
      {2077, "Swedish_Finland"},
      {2080, "Urdu_India"},
      {2087, "Classic Lithuanian_Lithuania"},
      {2092, "Azeri_Azerbaijan (Cyrillic)"},
      {2110, "Malay_Brunei Darussalam"},
      {2115, "Uzbek_Uzbekistan (Cyrillic)"},
      {3073, "Arabic_Egypt"},
      {3076, "Chinese_Hong Kong SAR"},
      {3079, "German_Austria"},
      {3081, "English_Australia"},
      {3082, "Spanish_Spain (International sort)"},
      {3084, "French_Canada"},
      {3098, "Serbian_Serbia (Cyrillic)"},
      {4097, "Arabic_Libya"},
      {4100, "Chinese_Singapore"},
      {4103, "German_Luxembourg"},
      {4105, "English_Canada"},
      {4106, "Spanish_Guatemala"},
      {4108, "French_Switzerland"},
      {5121, "Arabic_Algeria"},
      {5124, "Chinese_Macau SAR"},
      {5127, "German_Liechtenstein"},
      {5129, "English_New Zealand"},
      {5130, "Spanish_Costa Rica"},
      {5132, "French_Luxembourg"},
      {6145, "Arabic_Morocco"},
      {6153, "English_Ireland"},
      {6154, "Spanish_Panama"},
      {6156, "French_Monaco"},
      {7169, "Arabic_Tunisia"},
      {7177, "English_South Africa"},
      {7178, "Spanish_Dominican Republic"},
      {8193, "Arabic_Oman"},
      {8201, "English_Jamaica"},
      {8202, "Spanish_Venezuela"},
      {9217, "Arabic_Yemen"},
      {9225, "English_Caribbean"},
      {9226, "Spanish_Colombia"},
      {10241, "Arabic_Syria"},
      {10249, "English_Belize"},
      {10250, "Spanish_Peru"},
      {11265, "Arabic_Jordan"},
      {11273, "English_Trinidad"},
      {11274, "Spanish_Argentina"},
      {12289, "Arabic_Lebanon"},
      {12297, "English_Zimbabwe"},
      {12298, "Spanish_Ecuador"},
      {13313, "Arabic_Kuwait"},
      {13321, "English_Philippines"},
      {13322, "Spanish_Chile"},
      {14337, "Arabic_U.A.E."},
      {14346, "Spanish_Uruguay"},
      {15361, "Arabic_Bahrain"},
      {15370, "Spanish_Paraguay"},
      {16385, "Arabic_Qatar"},
      {16394, "Spanish_Bolivia"},
      {17418, "Spanish_El Salvador"},
      {18442, "Spanish_Honduras"},
      {19466, "Spanish_Nicaragua"},
      {20490, "Spanish_Puerto Rico"},
  };
  return NAMES;
}

// Locale "language_COUNTRY" (modifier kept where it picks the script) to identifier.
const std::map<std::string_view, int>& LocaleIdentifiers() {
  // clang-format off
  static const std::map<std::string_view, int> IDS = {
      {"af_ZA", 1078}, {"ar_AE", 14337}, {"ar_BH", 15361}, {"ar_DZ", 5121}, {"ar_EG", 3073}, {"ar_IQ", 2049},
      {"ar_JO", 11265}, {"ar_KW", 13313}, {"ar_LB", 12289}, {"ar_LY", 4097}, {"ar_MA", 6145}, {"ar_OM", 8193},
      {"ar_QA", 16385}, {"ar_SA", 1025}, {"ar_SY", 10241}, {"ar_TN", 7169}, {"ar_YE", 9217}, {"as_IN", 1101},
      {"az_AZ", 1068}, {"be_BY", 1059}, {"bg_BG", 1026}, {"bn_IN", 1093}, {"ca_ES", 1027}, {"cs_CZ", 1029},
      {"da_DK", 1030}, {"de_AT", 3079}, {"de_CH", 2055}, {"de_DE", 1031}, {"de_LI", 5127}, {"de_LU", 4103},
      {"dv_MV", 1125}, {"el_GR", 1032}, {"en_AU", 3081}, {"en_BZ", 10249}, {"en_CA", 4105}, {"en_GB", 2057},
      {"en_IE", 6153}, {"en_JM", 8201}, {"en_NZ", 5129}, {"en_PH", 13321}, {"en_TT", 11273}, {"en_US", 1033},
      {"en_ZA", 7177}, {"en_ZW", 12297}, {"es_AR", 11274}, {"es_BO", 16394}, {"es_CL", 13322}, {"es_CO", 9226},
      {"es_CR", 5130}, {"es_DO", 7178}, {"es_EC", 12298}, {"es_ES", 3082}, {"es_GT", 4106}, {"es_HN", 18442},
      {"es_MX", 2058}, {"es_NI", 19466}, {"es_PA", 6154}, {"es_PE", 10250}, {"es_PR", 20490}, {"es_PY", 15370},
      {"es_SV", 17418}, {"es_UY", 14346}, {"es_VE", 8202}, {"et_EE", 1061}, {"eu_ES", 1069}, {"fa_IR", 1065},
      {"fi_FI", 1035}, {"fo_FO", 1080}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr_FR", 1036},
      {"fr_LU", 5132}, {"fr_MC", 6156}, {"gl_ES", 1110}, {"gu_IN", 1095}, {"he_IL", 1037}, {"hi_IN", 1081},
      {"hr_HR", 1050}, {"hu_HU", 1038}, {"hy_AM", 1067}, {"id_ID", 1057}, {"is_IS", 1039}, {"it_CH", 2064},
      {"it_IT", 1040}, {"ja_JP", 1041}, {"ka_GE", 1079}, {"kk_KZ", 1087}, {"kn_IN", 1099}, {"ko_KR", 1042},
      {"kok_IN", 1111}, {"ky_KG", 1088}, {"lt_LT", 1063}, {"lv_LV", 1062}, {"mk_MK", 1071}, {"ml_IN", 1100},
      {"mn_MN", 1104}, {"mr_IN", 1102}, {"ms_BN", 2110}, {"ms_MY", 1086}, {"nb_NO", 1044}, {"nl_BE", 2067},
      {"nl_NL", 1043}, {"nn_NO", 2068}, {"no_NO", 1044}, {"or_IN", 1096}, {"pa_IN", 1094}, {"pl_PL", 1045},
      {"pt_BR", 1046}, {"pt_PT", 2070}, {"ro_RO", 1048}, {"ru_RU", 1049}, {"sa_IN", 1103}, {"sk_SK", 1051},
      {"sl_SI", 1060}, {"sq_AL", 1052}, {"sr_RS", 3098}, {"sr_RS@latin", 2074}, {"sv_FI", 2077}, {"sv_SE", 1053},
      {"sw_KE", 1089}, {"syr_SY", 1114}, {"ta_IN", 1097}, {"te_IN", 1098}, {"th_TH", 1054}, {"tr_TR", 1055},
      {"tt_RU", 1092}, {"uk_UA", 1058}, {"ur_IN", 2080}, {"ur_PK", 1056}, {"uz_UZ", 1091}, {"uz_UZ@cyrillic", 2115},
      {"vi_VN", 1066}, {"zh_CN", 2052}, {"zh_HK", 3076}, {"zh_MO", 5124}, {"zh_SG", 4100}, {"zh_TW", 1028},
  };
  // clang-format on
  return IDS;
}

// A language without a country (or with one the table lacks): its usual country.
const std::map<std::string_view, int>& LanguageDefaults() {
  // clang-format off
  static const std::map<std::string_view, int> IDS = {
      {"af", 1078}, {"ar", 1025}, {"as", 1101}, {"az", 1068}, {"be", 1059}, {"bg", 1026}, {"bn", 1093},
      {"ca", 1027}, {"cs", 1029}, {"da", 1030}, {"de", 1031}, {"dv", 1125}, {"el", 1032}, {"en", 1033},
      {"es", 3082}, {"et", 1061}, {"eu", 1069}, {"fa", 1065}, {"fi", 1035}, {"fo", 1080}, {"fr", 1036},
      {"gl", 1110}, {"gu", 1095}, {"he", 1037}, {"hi", 1081}, {"hr", 1050}, {"hu", 1038}, {"hy", 1067},
      {"id", 1057}, {"is", 1039}, {"it", 1040}, {"ja", 1041}, {"ka", 1079}, {"kk", 1087}, {"kn", 1099},
      {"ko", 1042}, {"kok", 1111}, {"ky", 1088}, {"lt", 1063}, {"lv", 1062}, {"mk", 1071}, {"ml", 1100},
      {"mn", 1104}, {"mr", 1102}, {"ms", 1086}, {"nb", 1044}, {"nl", 1043}, {"nn", 2068}, {"no", 1044},
      {"or", 1096}, {"pa", 1094}, {"pl", 1045}, {"pt", 2070}, {"ro", 1048}, {"ru", 1049}, {"sa", 1103},
      {"sk", 1051}, {"sl", 1060}, {"sq", 1052}, {"sr", 3098}, {"sv", 1053}, {"sw", 1089}, {"syr", 1114},
      {"ta", 1097}, {"te", 1098}, {"th", 1054}, {"tr", 1055}, {"tt", 1092}, {"uk", 1058}, {"ur", 1056},
      {"uz", 1091}, {"vi", 1066}, {"zh", 2052},
  };
  // clang-format on
  return IDS;
}

// Must stay equal to the "en_US" entry of the locale table, so that the "C" locale and American
// English give the same identifier.
constexpr int ENGLISH_US = 1033;
// The answer for a language that neither locale table knows. It has its own row in the name table,
// so its name is "Default_Default" and not a hexadecimal number.
constexpr int DEFAULT_IDENTIFIER = 1024;

}  // namespace

// Tries the most specific match first: language, country and modifier, then language and country,
// then the language alone. "sr_RS.UTF-8@latin" matches at the first step and gives 2074,
// "de_AT.UTF-8@euro" at the second and gives 3079, "fr_SN" at the third and gives 1036. The
// comparison is case-sensitive and expects an underscore, so "de-DE" matches nothing and gives
// 1024.
int LanguageIdentifierOfLocale(const std::string& locale) {
  const std::string_view text(locale);
  const size_t dot = text.find('.');
  const size_t at = text.find('@');
  // The base ends at the character set or the modifier, whichever comes first. A missing one is
  // npos, the largest size_t, so std::min picks the other, and with both missing substr takes the
  // whole text.
  const std::string_view base = text.substr(0, std::min(dot, at));
  // The modifier keeps its "@", because the table's keys contain it ("uz_UZ@cyrillic").
  const std::string_view modifier = at == std::string_view::npos ? std::string_view() : text.substr(at);
  // Tested on the base and not on the whole text, so "C.UTF-8" counts as "C". Without this line
  // these locales would fall through both tables to 1024.
  if (base.empty() || base == "C" || base == "POSIX") return ENGLISH_US;

  const auto& ids = LocaleIdentifiers();
  if (!modifier.empty()) {
    // Joining the two parts again leaves out the character set that stood between them. The joined
    // string is a temporary, which is enough because the lookup is over before it goes away.
    const auto it = ids.find(std::string(base) + std::string(modifier));
    if (it != ids.end()) return it->second;
  }
  // A modifier without an entry of its own, such as "@euro", is ignored from here on.
  if (const auto it = ids.find(base); it != ids.end()) return it->second;
  // Without an underscore find gives npos and the whole base is the language, so "de" gives 1031.
  // A country the first table lacks is dropped: "pt_AO" is looked up as "pt" and gives 2070, the
  // identifier for Portugal.
  const auto language = LanguageDefaults().find(base.substr(0, base.find('_')));
  return language == LanguageDefaults().end() ? DEFAULT_IDENTIFIER : language->second;
}

std::vector<std::string> PreferredLocales() {
  std::string messages;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      messages = value;
      break;
    }
  }
  std::vector<std::string> locales;
  const std::string_view base = std::string_view(messages).substr(0, messages.find_first_of(".@"));
  const bool plain = base.empty() || base == "C" || base == "POSIX";
  const char* list = std::getenv("LANGUAGE");
  if (!plain && list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) locales.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  locales.push_back(messages);
  return locales;
}

int UserDefaultUILanguage() {
  const std::vector<std::string> locales = PreferredLocales();
  for (const std::string& locale : locales)
    if (const int id = LanguageIdentifierOfLocale(locale); id != DEFAULT_IDENTIFIER) return id;
  return LanguageIdentifierOfLocale(locales.back());
}

std::string LanguageIdentifierName(int languageId) {
  const auto& names = IdentifierNames();
  // The lookup uses the full number, before the masking below: 66569 (0x10409) is not found as
  // 1033, although it is then printed as "0x0409".
  if (const auto it = names.find(languageId); it != names.end()) return it->second;
  char text[16];
  // An identifier without a row becomes "0x" and at least four digits, padded with zeros: 1047
  // gives "0x0417". The mask keeps the low 16 bits, so even -1 gives just "0xffff", and the text
  // always fits the buffer with its 6 characters and the terminator.
  std::snprintf(text, sizeof text, "0x%.4x", static_cast<unsigned>(languageId) & 0xffffu);
  return text;
}

}  // namespace platform
