/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'media',
  theme: {
    extend: {
      colors: {
        'theme-blue': '#007aff',
        'theme-gray': '#f5f5f7',
        'theme-border': '#e5e5ea',
        'theme-button': '#d1d1d6',
        'theme-text': '#1d1d1f',
        'theme-secondary': '#86868b',
      },
      fontFamily: {
        theme: ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto', 'Helvetica Neue', 'Arial', 'sans-serif'],
      },
    },
  },
  plugins: [],
};
