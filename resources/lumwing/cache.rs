// Lumwing textures are cached under their Lumwing path; other textures keep the client's own
// key.
fn cache(url: &str) -> std::ops::ControlFlow<String> {
    match crate::skins::vantor_lumwing::asset_path(url) {
        Some(path) => std::ops::ControlFlow::Break(format!("lumwing-{}", path)),
        None => std::ops::ControlFlow::Continue(()),
    }
}
