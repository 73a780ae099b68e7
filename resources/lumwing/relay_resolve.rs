// Secure WebSocket relays go through the launcher's relay bridge; the client resolves every
// other relay address itself.
fn relay_resolve(url: &str) -> std::ops::ControlFlow<std::io::Result<Vec<std::net::SocketAddr>>> {
    let trimmed = url.trim();
    if trimmed.starts_with("wss://") {
        std::ops::ControlFlow::Break(crate::vantor_relay::resolve(trimmed))
    } else {
        std::ops::ControlFlow::Continue(())
    }
}
