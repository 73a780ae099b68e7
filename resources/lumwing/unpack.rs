// Texture properties are read by the Lumwing rules, which allow only Lumwing and game maker
// texture addresses.
fn unpack(
    value: &str,
    signature: crate::skins::Signature,
) -> std::ops::ControlFlow<crate::skins::Textures> {
    std::ops::ControlFlow::Break(crate::skins::vantor_lumwing::unpack(value, signature))
}
