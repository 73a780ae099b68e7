// Profiles in the game maker's format are read by the Lumwing address rules.
fn services(profile: &serde_json::Value) -> std::ops::ControlFlow<crate::skins::Textures> {
    std::ops::ControlFlow::Break(crate::skins::vantor_lumwing::services_profile(profile))
}
