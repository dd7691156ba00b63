#pragma once
// Start-up work of the site layer that every mode does before dispatch.
namespace tamarisk {

// Reads the stored cool-down end of the request gate and loads the user's price rules. Call
// before any worker thread starts.
void site_startup();

}  // namespace tamarisk
