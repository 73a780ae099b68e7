// Every texture and profile download goes through the Lumwing rules: allowed addresses only,
// Lumwing textures through the launcher's profile broker.
fn download(url: &str) -> std::ops::ControlFlow<Option<Vec<u8>>> {
    std::ops::ControlFlow::Break(crate::skins::vantor_lumwing::http_get(url))
}
