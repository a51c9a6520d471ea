#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

// The key below is the public half of the download server's signing pair. Nothing in this
// repository can sign for it: test and demo servers are run with a configuration file of
// their own that names their keys.
constexpr std::string_view kDefaultLauncherConfigText =
    "{\r\n"
    "  \"cdn\": [\r\n"
    "    \"https://cdn.tarvo.example/tarvo-launcher\",\r\n"
    "    \"https://files.tarvo.example/tarvo-launcher\"\r\n"
    "  ],\r\n"
    "  \"trustedKeys\": [\r\n"
    "    {\r\n"
    "      \"kid\": \"tarvo-2026\",\r\n"
    "      \"public\": \"Wb54XBmt3aEvx+dYmkA98RVQCYdQYhvdVLFA0ipLgs4=\"\r\n"
    "    }\r\n"
    "  ],\r\n"
    "  \"games\": [\r\n"
    "    {\r\n"
    "      \"id\": \"mirandel\",\r\n"
    "      \"name\": \"Tarvo: Mirandel\",\r\n"
    "      \"tagline\": \"Sail the drowned isles of Mirandel and raise a kingdom from beneath the tide.\",\r\n"
    "      \"defaultChannel\": \"live\",\r\n"
    "      \"folderName\": \"Mirandel\",\r\n"
    "      \"playerLog\": {\r\n"
    "        \"company\": \"Palvenstra Games\",\r\n"
    "        \"product\": \"Palvenstra\"\r\n"
    "      },\r\n"
    "      \"links\": {\r\n"
    "        \"website\": \"\",\r\n"
    "        \"discord\": \"\",\r\n"
    "        \"facebook\": \"\",\r\n"
    "        \"instagram\": \"\",\r\n"
    "        \"tiktok\": \"\"\r\n"
    "      }\r\n"
    "    }\r\n"
    "  ],\r\n"
    "  \"reportApi\": {\r\n"
    "    \"upload\": \"https://reports.tarvo.example/v2/problemreports/upload.cfm\",\r\n"
    "    \"status\": \"https://reports.tarvo.example/v2/problemreports/status.cfm\",\r\n"
    "    \"answer\": \"https://reports.tarvo.example/v2/problemreports/answer.cfm\"\r\n"
    "  },\r\n"
    "  \"links\": {\r\n"
    "    \"terms\": \"\",\r\n"
    "    \"privacy\": \"\",\r\n"
    "    \"support\": \"\",\r\n"
    "    \"qaBoard\": \"http://qa.local:5050/qa\"\r\n"
    "  }\r\n"
    "}\r\n";

const std::string_view kDefaultLauncherConfig = kDefaultLauncherConfigText;

}  // namespace tarvo::launcher
