#pragma once
// The maker's web services are settings. Defaults come from the skin archive
// (configure/endpoints.ini, section [Endpoints]); the [Endpoints] section of
// qm_downloader.cfg beside the executable overrides them; tests and the demo may
// override them in process.
//
// Names in use: update_service, update_service_test, alert_service, alert_service_test,
// ga4_collect, ga4_measurement_id, ga4_api_secret, collector, collector_test,
// report_service, report_service_list, geolocation, public_ipv4, log_upload.
#include <string>
#include <string_view>

namespace platform {

// The endpoint's value; empty when no layer names it.
std::string Endpoint(std::string_view name);
// Re-reads the archive defaults (start-up calls this after loading the archive).
void LoadEndpointDefaults();
// In-process override (tests, demo); an empty value removes the override.
void OverrideEndpoint(std::string_view name, std::string value);

}  // namespace platform
