// Where the main loop meets the catalog, the downloads and the image cache.
#pragma once

// Starts the catalog worker and the ratings request.
void StartCatalogServices();
// Takes over a catalog that changed since the last frame.
void TakeOverCatalog();
// Drops finished downloads and reports a failure of the selected game's download.
void SweepDownloads();
// Turns pictures the image workers decoded into textures.
void PumpCoverImages();
